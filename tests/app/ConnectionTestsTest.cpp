#include "app/ConnectionTests.h"

#include "app/AwaitText.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv {
namespace {

// Answers every polish after `delayMs` with `reply` (or fails with `error`), and records what
// it was asked.
struct Script {
    QString reply;
    // When set, it wins over reply.
    std::optional<QString> error;
    int delayMs = 0;
    QList<QString> inputs;
    QList<PolishContext> contexts;
    // Raised by the polisher's constructor and lowered by its destructor, so 0 means that every
    // exchange has been let go.
    int alive = 0;
};
// Works on a Script it does not own, which must outlive it. Several polishers can share one
// Script; their inputs and contexts then land in the same lists, in the order of the calls.
class ScriptedPolisher : public Polisher {
public:
    explicit ScriptedPolisher(Script& s) : s_(s) { ++s_.alive; }
    ~ScriptedPolisher() override { --s_.alive; }
    void polish(const QString& text, const PolishContext& context, QObject* receiver, Completion done) override {
        s_.inputs.append(text);
        s_.contexts.append(context);
        // The delay is read now, but error and reply are read when the timer fires, so a change in
        // between still counts. The receiver is the timer's context: if it is destroyed first,
        // done is never called. The lambda uses this, so the polisher has to live as long as the
        // receiver can still get the answer.
        QTimer::singleShot(s_.delayMs, receiver, [this, done] {
            done(s_.error ? PolishOutcome::failure(*s_.error) : PolishOutcome::success(s_.reply));
        });
    }

private:
    Script& s_;
};

QString await(const std::function<void(ConnectionTests::Completion)>& start) {
    return test::awaitText([&](std::function<void(const QString&)> done) { start(std::move(done)); });
}

TEST(ConnectionTestsFormat, Latency) {
    const std::pair<double, const char*> cases[] = {
        {0.4, "400ms"},   {0.85, "850ms"}, {0.0005, "1ms"},    {0.9996, "1000ms"}, {1.0, "1.0s"},
        {1.24, "1.2s"},   {12.34, "12.3s"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {-std::numeric_limits<double>::infinity(), "\u2014"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ConnectionTests::formatLatency(seconds), text) << seconds;
}

class ConnectionTestsTest : public test::PreferencesFixture {
protected:
    ConnectionTests::Factories factories() {
        ConnectionTests::Factories f;
        f.remotePolisher = [this](const RemotePolisherSettings& s) -> std::unique_ptr<Polisher> {
            remoteSettings.append(s);
            return std::make_unique<ScriptedPolisher>(script);
        };
        f.providerPolisher = [this](Provider p) -> std::unique_ptr<Polisher> {
            providersAsked.append(p);
            return std::make_unique<ScriptedPolisher>(script);
        };
        f.speechHandshake = [this](Provider p) -> ConnectionTests::SpeechHandshake {
            speechAsked.append(p);
            // Reports on a later turn of the event loop, as a real handshake would, and reads
            // handshakeError at that moment.
            return [this](QObject* receiver, std::function<void(std::optional<QString>)> report) {
                QTimer::singleShot(0, receiver, [this, report] { report(handshakeError); });
            };
        };
        return f;
    }

    // The default address is never contacted: the factory returns a scripted polisher whatever the
    // base URL is.
    static OpenAICompatEndpoint endpoint(QString key, QString model, QString base = "http://127.0.0.1:9/v1") {
        return {QUuid::createUuid(), "Test", std::move(base), std::move(key), std::move(model)};
    }

    Script script;
    QList<RemotePolisherSettings> remoteSettings;
    QList<Provider> providersAsked;
    QList<Provider> speechAsked;
    // None stands for a handshake that succeeded.
    std::optional<QString> handshakeError;
    // Declared last, after the fields its factories write to, so that it is also destroyed before
    // them.
    ConnectionTests tests{factories(), store};
};

// The third case tells characters from code units: one family emoji is several code points joined
// together, so a cut at 60 code units would show just a few of them and could split one.
TEST_F(ConnectionTestsTest, PolishTestSendsTheFixedSentenceAndCutsTheReply) {
    struct Case {
        QString reply;
        QString shown;
    };
    const Case cases[] = {
        {QString(200, u'a'), QString(60, u'a')},
        {"Ten chars!", "Ten chars!"},
        // Sixty user-perceived characters: a family emoji is several code units.
        {QString::fromUtf8("👨‍👩‍👧").repeated(61), QString::fromUtf8("👨‍👩‍👧").repeated(60)},
    };
    for (const Case& c : cases) {
        script.reply = c.reply;
        const QString text = await([&](auto done) { tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), done); });
        ASSERT_TRUE(text.startsWith(QString::fromUtf8("OK · "))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(" · ") + c.shown)) << text.toStdString();
        // Section 1 is the latency between the first two separators. The polisher answers without
        // delay, so it stays below a second and reads in milliseconds.
        EXPECT_TRUE(text.section(QString::fromUtf8(" · "), 1, 1).endsWith("ms")) << text.toStdString();
    }
    ASSERT_FALSE(script.contexts.isEmpty());
    EXPECT_EQ(script.inputs.front(), "This this is a test um sentence.");
    // Every case sends the same request, so looking at the first is enough. The user's own extras
    // must stay unset, so that the result depends on the connection and not on their settings.
    const PolishContext& ctx = script.contexts.front();
    EXPECT_EQ(ctx.preset, PresetIdentity::builtIn(PolishPreset::Minimal));
    EXPECT_EQ(ctx.language, "en");
    EXPECT_FALSE(ctx.targetLanguage || ctx.frontmostBundleID || ctx.fieldContext || ctx.llmSelectionOverride ||
                 ctx.inlinePromptOverride || ctx.recordingDurationSeconds);
    EXPECT_FALSE(ctx.autoSpaceCJKLatin);
    EXPECT_TRUE(ctx.vocabularyTerms.isEmpty());

    // The polisher lives exactly as long as its one exchange.
    QCoreApplication::processEvents();
    // processEvents does not by itself carry out deferred deletions here, so they are sent
    // explicitly before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(script.alive, 0);
}

TEST_F(ConnectionTestsTest, AFailedPolishReadsFailedAfterWithTheErrorsText) {
    script.error = "OpenAI HTTP 500: overloaded";
    script.delayMs = 30;
    const QString text = await([&](auto done) { tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), done); });
    EXPECT_TRUE(text.startsWith("Failed after ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("ms: OpenAI HTTP 500: overloaded")) << text.toStdString();
    // "Failed after " is 13 characters long, so mid(13) starts at the number: "Failed after 31ms:
    // …" gives "31ms: …", and the part before "ms" is 31. The lower limit of 25 leaves some slack
    // under the 30 ms delay.
    const int ms = text.mid(13).section("ms", 0, 0).toInt();
    EXPECT_GE(ms, 25);
}

// A key the service turns away reads as such, from an LLM and from a speech service alike.
TEST_F(ConnectionTestsTest, ARefusedKeyReadsAsARefusedKey) {
    // Without a key the speech test would stop before its handshake and never see the scripted
    // error.
    store.setCredential("deepgramAPIKey", "k");
    // The status is recognised inside the error's text, wherever it stands. 429 is an ordinary
    // failure, and 4010 shows that the number must match as a whole: it begins with 401 but is not
    // a refused key.
    const struct {
        QString error;
        QString line;  // empty: the usual "Failed after …: <error>"
    } cases[] = {
        {"OpenAI HTTP 401 (19 bytes): bad key", "Failed: the service refused the API key (HTTP 401)."},
        {"Failed to send audio: Deepgram protocol error: closed (HTTP 403)",
         "Failed: the service refused the API key (HTTP 403)."},
        {"OpenAI HTTP 429: slow down", ""},
        {"Deepgram handshake failed (HTTP 4010).", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        script.error = c.error;
        handshakeError = c.error;
        const QString polished =
            await([&](auto done) { tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), done); });
        const QString spoken = await([&](auto done) { tests.testDeepgramASRConnection(done); });
        for (const QString& text : {polished, spoken}) {
            if (c.line.isEmpty()) {
                EXPECT_TRUE(text.startsWith("Failed after ") && text.endsWith(": " + c.error)) << text.toStdString();
            } else {
                EXPECT_EQ(text, c.line);
            }
        }
    }
}

// A test that gets no answer ends at its bound and lets its exchange go; cancelAll ends every test
// in flight without a word.
TEST_F(ConnectionTestsTest, TestsEndAtTheirBoundOrWhenCancelled) {
    tests.setBound(std::chrono::milliseconds(200));
    // Far beyond the bound, so the answer can only come from the timeout; the elapsed-time check
    // below confirms that nobody waited for the polisher.
    script.delayMs = 60000;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(await([&](auto done) { tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), done); }),
              "Failed: timed out after 0.2 s");
    EXPECT_LT(clock.elapsed(), 5000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(script.alive, 0);

    int answers = 0;
    tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), [&](const QString&) { ++answers; });
    tests.testDoubaoConnection([&](const QString&) { ++answers; });  // no key: answered a turn later
    // Just the polish test holds a polisher; the Doubao test has no key and creates none. The
    // event loop has not run since both were started, so neither has answered yet when cancelAll
    // is called.
    ASSERT_EQ(script.alive, 1);
    tests.cancelAll();
    // Twice the 200 ms bound: a timeout that survived the cancellation would have fired by now and
    // been counted.
    QTest::qWait(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(script.alive, 0);
    // Whole seconds are printed without a decimal, unlike the 0.2 s above.
    EXPECT_EQ(ConnectionTests::timedOutLine(ConnectionTests::kDefaultBound), "Failed: timed out after 15 s");
}

TEST_F(ConnectionTestsTest, MissingCredentialsAnswerWithoutAnyExchange) {
    // Every credential set, then one taken away per row; the row's test must stop at it.
    const auto setAll = [this] {
        store.setVolcengineAppID("app");
        store.setTencentAppID("app");
        store.setIflytekAppID("app");
        for (const char* key : {"volcengineAccessToken", "dashscopeAPIKey", "deepgramAPIKey", "sonioxAPIKey",
                                "tencentSecretID", "tencentSecretKey", "assemblyAIAPIKey", "iflytekAPIKey",
                                "speechmaticsAPIKey", "doubaoAPIKey"})
            store.setCredential(QLatin1String(key), "secret");
        store.setDoubaoModel("doubao-model");
    };
    const QString keyEmpty = "Failed: API key is empty.";
    struct Case {
        std::function<void()> unset;
        std::optional<Provider> speech;  // none: the Doubao test
        QString text;
    };
    // For services that need several values, the text names them together and does not say which
    // is missing. The row that removes both the Doubao key and the model shows that the key is
    // checked first.
    const Case cases[] = {
        {[&] { store.setVolcengineAppID(""); }, Provider::Volcengine, "Failed: App ID or Access Key is empty."},
        {[&] { store.setCredential("volcengineAccessToken", ""); }, Provider::Volcengine,
         "Failed: App ID or Access Key is empty."},
        {[&] { store.setCredential("dashscopeAPIKey", ""); }, Provider::Dashscope, keyEmpty},
        {[&] { store.setCredential("deepgramAPIKey", ""); }, Provider::Deepgram, keyEmpty},
        {[&] { store.setCredential("sonioxAPIKey", ""); }, Provider::Soniox, keyEmpty},
        {[&] { store.setCredential("tencentSecretKey", ""); }, Provider::Tencent,
         "Failed: AppID / SecretId / SecretKey are required."},
        {[&] { store.setCredential("assemblyAIAPIKey", ""); }, Provider::AssemblyAI, keyEmpty},
        {[&] { store.setIflytekAppID(""); }, Provider::Iflytek, "Failed: APPID + APIKey are required."},
        {[&] { store.setCredential("iflytekAPIKey", ""); }, Provider::Iflytek, "Failed: APPID + APIKey are required."},
        {[&] { store.setCredential("speechmaticsAPIKey", ""); }, Provider::Speechmatics, keyEmpty},
        {[&] { store.setCredential("doubaoAPIKey", ""); store.setDoubaoModel(""); }, std::nullopt, keyEmpty},
        {[&] { store.setDoubaoModel(""); }, std::nullopt,
         "Failed: Model ID is empty. Paste the exact ID from your Ark console (e.g. doubao-seed-1-6-250615 or "
         "ep-xxxxx)."},
    };
    for (const Case& c : cases) {
        // Restores every value before each row, so that what the previous row removed cannot cause
        // this row's failure.
        setAll();
        c.unset();
        const QString text = await([&](auto done) {
            if (c.speech) tests.testSpeechConnection(*c.speech, done);
            else tests.testDoubaoConnection(done);
        });
        EXPECT_EQ(text, c.text) << (c.speech ? rawValue(*c.speech).toStdString() : "doubao");
    }
    // No factory was called, so each test stopped at its own check of the settings and not at a
    // failed exchange.
    EXPECT_TRUE(speechAsked.isEmpty());
    EXPECT_TRUE(providersAsked.isEmpty());

    // The endpoint test: the key is looked at first, a plain length test.
    EXPECT_EQ(await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint("", ""), done); }), keyEmpty);
    EXPECT_EQ(await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint("k", ""), done); }),
              "Failed: Model is empty.");
    EXPECT_TRUE(remoteSettings.isEmpty());
    // Spaces are not empty: the server decides.
    EXPECT_TRUE(await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint(" ", " "), done); }).startsWith("OK"));
}

TEST_F(ConnectionTestsTest, EndpointTestBuildsItsPolisherFromTheRecord) {
    // Set to true so that the disableThinking check below means something: the endpoint test must
    // leave it false regardless.
    store.setDisableReasoningDuringPolish(true);  // ignored by the test
    const struct {
        QString base;
        QString expected;
    } cases[] = {
        {"http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
        {" http://127.0.0.1:9/v1 ", "http://127.0.0.1:9/v1"},
        {"", PreferencesStore::defaultOpenAIBaseURL()},
    };
    for (const auto& c : cases) {
        // The list is cleared per case, so a size of 1 proves that this run built exactly one
        // polisher.
        remoteSettings.clear();
        await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint("key", "gpt-5.1", c.base), done); });
        ASSERT_EQ(remoteSettings.size(), 1) << c.base.toStdString();
        const RemotePolisherSettings& s = remoteSettings[0];
        EXPECT_EQ(s.baseURL, QUrl(c.expected)) << c.base.toStdString();
        EXPECT_EQ(s.apiKey, "key");
        EXPECT_EQ(s.model, "gpt-5.1");
        EXPECT_EQ(s.temperature, 0.2);
        EXPECT_EQ(s.maxOutputTokens, 1024);
        // Past the test's own bound, which then speaks first.
        EXPECT_GT(s.timeoutSeconds, ConnectionTests::kDefaultBound.count() / 1000.0);
        EXPECT_FALSE(s.disableThinking);
        EXPECT_EQ(s.reasoningEffort, std::nullopt);
    }

    // Text that does not parse is not tried against the built-in host.
    for (const QString base : {"http://exa mple.com/v1", "127.0.0.1:9/v1"}) {
        // One address has a space in its host, the other has no scheme. Both must end in an error
        // that names the endpoint, before any polisher is built.
        remoteSettings.clear();
        const OpenAICompatEndpoint e = endpoint("key", "gpt-5.1", base);
        EXPECT_EQ(await([&](auto done) { tests.testOpenAICompatEndpoint(e, done); }),
                  "Failed: " + LLMCatalog::unusableBaseURLError(e.name))
            << base.toStdString();
        EXPECT_TRUE(remoteSettings.isEmpty());
    }
}

TEST_F(ConnectionTestsTest, SpeechTestReportsTheHandshake) {
    store.setCredential("deepgramAPIKey", "k");
    EXPECT_TRUE(await([&](auto done) { tests.testDeepgramASRConnection(done); }).contains(
        QString::fromUtf8(" · handshake succeeded.")));
    // The same test run again, now with a scripted failure. Its text must appear unchanged after
    // the latency, since 500 is not a refused key.
    handshakeError = "Deepgram handshake failed (HTTP 500).";
    const QString failed = await([&](auto done) { tests.testDeepgramASRConnection(done); });
    EXPECT_TRUE(failed.startsWith("Failed after ")) << failed.toStdString();
    EXPECT_TRUE(failed.endsWith(": Deepgram handshake failed (HTTP 500).")) << failed.toStdString();
}

// The first polish takes longer than the second, so the two are in flight together; both must
// still answer "OK", which shows that starting one test does not cancel another.
TEST_F(ConnectionTestsTest, TwoTestsOverlapAndAGoneOwnerIsAnInternalError) {
    script.reply = "slow";
    script.delayMs = 60;
    std::optional<QString> first, second;
    tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), [&](const QString& t) { first = t; });
    script.delayMs = 0;
    tests.runPolishTest(std::make_unique<ScriptedPolisher>(script), [&](const QString& t) { second = t; });
    QElapsedTimer clock;
    // Limits the loop below to five seconds, so a missing answer fails the assertion instead of
    // hanging.
    clock.start();
    while (!(first && second) && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->startsWith("OK") && second->startsWith("OK"));

    auto owner = std::make_unique<ConnectionTests>(factories(), store);
    store.setCredential("sonioxAPIKey", "k");
    // The callback holds a QPointer, which becomes null when the object is destroyed. It can
    // therefore outlive the owner, and the same callback is run once before and once after the
    // reset.
    const auto callback = ConnectionTests::weakly(QPointer<ConnectionTests>(owner.get()),
                                                  [](ConnectionTests& t, auto done) { t.testSonioxASRConnection(done); });
    EXPECT_TRUE(await(callback).startsWith("OK"));
    owner.reset();
    EXPECT_EQ(await(callback), "Internal error");
}

}  // namespace
}  // namespace tv
