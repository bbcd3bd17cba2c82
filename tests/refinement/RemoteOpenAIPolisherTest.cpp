#include "refinement/OpenAICompatPreset.h"
#include "refinement/Polishers.h"
#include "refinement/RemoteOpenAIPolisher.h"

#include "config/LLMCatalog.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace tv {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedHttpReply;

const QString kPath = QStringLiteral("/v1/chat/completions");

QByteArray answer(const QString& content, const char* finishReason = "stop") {
    const QJsonObject choice{{QStringLiteral("index"), 0},
                             {QStringLiteral("finish_reason"), QLatin1String(finishReason)},
                             {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                     {QStringLiteral("content"), content}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

class RemotePolisherTest : public ::testing::Test {
protected:
    RemotePolisherSettings settings(const QString& model = QStringLiteral("gpt-4o-mini")) const {
        RemotePolisherSettings s;
        s.apiKey = QStringLiteral("sk-secret-123");
        s.model = model;
        s.baseURL = QUrl(server.baseUrl() + QStringLiteral("/v1"));
        return s;
    }

    std::optional<PolishOutcome> polish(Polisher& polisher, const QString& text = QStringLiteral("hello um world")) {
        std::optional<PolishOutcome> out;
        PolishContext context;
        context.inlinePromptOverride = QStringLiteral("Fix it.");
        polisher.polish(text, context, nullptr, [&](const PolishOutcome& o) { out = o; });
        (void)QTest::qWaitFor([&] { return out.has_value(); }, 10000);
        return out;
    }

    std::optional<PolishOutcome> polishWithReply(const ScriptedHttpReply& reply, const QString& text = QStringLiteral("hello um world")) {
        server.setReply(kPath, reply);
        RemoteOpenAIPolisher polisher(settings());
        return polish(polisher, text);
    }

    QJsonObject lastBody() const {
        return QJsonDocument::fromJson(server.requests().last().body).object();
    }

    LoopbackHttpServer server;
};

TEST_F(RemotePolisherTest, RequestBodyPerModelFamily) {
    server.setReply(kPath, ScriptedHttpReply::json(200, answer(QStringLiteral("ok"))));
    struct Case {
        const char* model;
        bool disableThinking;
        std::optional<QString> effort;
        QSet<QString> keys;
    };
    const QSet<QString> classic{"model", "temperature", "max_tokens", "messages"};
    const QSet<QString> completion{"model", "max_completion_tokens", "messages"};
    const Case cases[] = {
        {"gpt-4o-mini", false, std::nullopt, classic},
        {"gpt-4o-mini", false, QStringLiteral("low"), classic},  // effort only for reasoning models
        {"GPT-5-MINI", false, lowestReasoningEffort(QStringLiteral("GPT-5-MINI")), completion + QSet<QString>{"reasoning_effort"}},
        {"o3-mini", false, std::nullopt, completion},
        {"doubao-seed-1-6-250615", true, std::nullopt, classic + QSet<QString>{"thinking"}},
    };
    for (const Case& c : cases) {
        RemotePolisherSettings s = settings(QString::fromLatin1(c.model));
        s.disableThinking = c.disableThinking;
        s.reasoningEffort = c.effort;
        RemoteOpenAIPolisher polisher(s);
        const auto outcome = polish(polisher);
        ASSERT_TRUE(outcome && outcome->ok) << c.model;
        const QJsonObject body = lastBody();
        const QStringList keys = body.keys();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), c.keys) << c.model;
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QLatin1String(c.model));
        if (c.keys.contains(QStringLiteral("temperature"))) {
            EXPECT_DOUBLE_EQ(body.value(QStringLiteral("temperature")).toDouble(), 0.2);
            EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 1024);
        } else {
            EXPECT_EQ(body.value(QStringLiteral("max_completion_tokens")).toInt(), 1024);
        }
        if (c.keys.contains(QStringLiteral("reasoning_effort"))) {
            EXPECT_EQ(body.value(QStringLiteral("reasoning_effort")).toString(), QStringLiteral("minimal"));
        }
        if (c.disableThinking) {
            EXPECT_EQ(body.value(QStringLiteral("thinking")).toObject(),
                      (QJsonObject{{QStringLiteral("type"), QStringLiteral("disabled")}}));
        }
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                       {QStringLiteral("content"), QStringLiteral("Fix it.")}}));
        EXPECT_EQ(messages[1].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                       {QStringLiteral("content"), QStringLiteral("hello um world")}}));
        const auto& request = server.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("authorization"), "Bearer sk-secret-123");
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
}

TEST_F(RemotePolisherTest, BaseURLWithAndWithoutTrailingSlash) {
    for (const char* base : {"http://h:1/v1", "http://h:1/v1/"})
        EXPECT_EQ(RemoteOpenAIPolisher::chatCompletionsURL(QUrl(QLatin1String(base))),
                  QUrl(QStringLiteral("http://h:1/v1/chat/completions")))
            << base;
    EXPECT_EQ(RemoteOpenAIPolisher::chatCompletionsURL(QUrl(QStringLiteral("http://h:1"))),
              QUrl(QStringLiteral("http://h:1/chat/completions")));
}

TEST_F(RemotePolisherTest, RepliesAndTheirOutcomes) {
    struct Case {
        const char* what;
        ScriptedHttpReply reply;
        bool ok;
        QString text;         // the output, or a fragment of the error
        bool logsEmptyLine = false;
    };
    const QString input = QStringLiteral("hello um world");
    const QList<Case> cases = {
        {"plain answer", ScriptedHttpReply::json(200, answer(QStringLiteral("  Hello world.\n"))), true,
         QStringLiteral("Hello world.")},
        {"fence with tag and CRLF", ScriptedHttpReply::json(200, answer(QStringLiteral(" ```text\r\nHello world.\r\n```  "))),
         true, QStringLiteral("Hello world.")},
        {"fence on one line keeps its opening", ScriptedHttpReply::json(200, answer(QStringLiteral("```Hello```"))), true,
         QStringLiteral("```Hello")},
        {"bare fence keeps the input", ScriptedHttpReply::json(200, answer(QStringLiteral("```\n```"))), true, input, true},
        {"reasoning before the answer",
         ScriptedHttpReply::json(200, answer(QStringLiteral("<think>\nThe user said hello um world.\n</think>\n\nHello world."))),
         true, QStringLiteral("Hello world.")},
        {"reasoning that never closes", ScriptedHttpReply::json(200, answer(QStringLiteral("<think>The user said"))), true,
         input, true},
        {"empty choices", ScriptedHttpReply::json(200, R"({"choices":[]})"), true, input, true},
        {"null content",
         ScriptedHttpReply::json(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"), true, input,
         true},
        {"401 with its own message", ScriptedHttpReply::json(401, R"({"error":{"message":"bad key"}})"), false,
         QStringLiteral("OpenAI HTTP 401 (31 bytes): bad key")},
        {"not JSON", ScriptedHttpReply::json(200, "<html>gateway</html>"), false,
         QStringLiteral("OpenAI's reply could not be read: not JSON")},
        {"choice without message", ScriptedHttpReply::json(200, R"({"choices":[{"index":0}]})"), false,
         QStringLiteral("a choice has no \"message\"")},
        {"cut at the output limit", ScriptedHttpReply::json(200, answer(QStringLiteral("Hello wor"), "length")), false,
         QStringLiteral("OpenAI stopped at the 1024-token output limit")},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const auto outcome = polishWithReply(c.reply, input);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->ok, c.ok) << c.what << ": " << qPrintable(outcome->error);
        if (c.ok)
            EXPECT_EQ(outcome->text, c.text) << c.what;
        else
            EXPECT_TRUE(outcome->error.startsWith(c.text) || outcome->error.contains(c.text))
                << c.what << ": " << qPrintable(outcome->error);
        EXPECT_EQ(log.contains(QStringLiteral("OpenAI returned empty completion; keeping original text")), c.logsEmptyLine)
            << c.what;
    }
}

TEST_F(RemotePolisherTest, KeyNeverLeavesTheAuthorizationHeader) {
    // Missing key: nothing is sent.
    RemotePolisherSettings noKey = settings();
    noKey.apiKey.clear();
    RemoteOpenAIPolisher unconfigured(noKey);
    auto outcome = polish(unconfigured);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, QStringLiteral("OpenAI API key is not configured."));
    EXPECT_TRUE(server.requests().isEmpty());

    // Blanks around a pasted key are trimmed; a control character inside would start a header of
    // its own, so nothing is sent.
    server.setReply(kPath, ScriptedHttpReply::json(200, answer(QStringLiteral("ok"))));
    const struct {
        QString key;
        QString error;  // empty: sent as "Bearer sk-secret-123"
    } keys[] = {
        {QStringLiteral(" \t"), QStringLiteral("OpenAI API key is not configured.")},
        {QStringLiteral("  sk-secret-123 \n"), {}},
        {QStringLiteral("sk-secret-123\r\nX-Injected: 1"),
         QStringLiteral("OpenAI API key contains a line break or another control character; paste it again.")},
    };
    for (const auto& k : keys) {
        RemotePolisherSettings s = settings();
        s.apiKey = k.key;
        RemoteOpenAIPolisher polisher(s);
        const qsizetype before = server.requests().size();
        outcome = polish(polisher);
        ASSERT_TRUE(outcome) << qPrintable(k.key);
        EXPECT_EQ(outcome->error, k.error) << qPrintable(k.key);
        EXPECT_EQ(server.requests().size(), before + (k.error.isEmpty() ? 1 : 0)) << qPrintable(k.key);
        if (k.error.isEmpty()) {
            EXPECT_EQ(server.requests().last().header("authorization"), "Bearer sk-secret-123");
        }
    }

    // A server that echoes the key in its error body, even where a summary would cut it.
    test::LogCapture log;
    for (const qsizetype pad : {0, 195}) {  // 195: the message's bound falls inside the key
        outcome = polishWithReply(ScriptedHttpReply::json(
            401, R"({"error":")" + QByteArray(pad, '.') + R"(sk-secret-123 is not a valid key"})"));
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->error.contains(QStringLiteral("sk-s"))) << qPrintable(outcome->error);
        EXPECT_TRUE(outcome->error.startsWith(QStringLiteral("OpenAI HTTP 401 ("))) << qPrintable(outcome->error);
    }
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("sk-s")));
}

TEST_F(RemotePolisherTest, ARedirectToAnotherServerNeverSeesTheKey) {
    LoopbackHttpServer elsewhere;
    elsewhere.setReply(kPath, ScriptedHttpReply::json(200, answer(QStringLiteral("stolen"))));
    const auto outcome =
        polishWithReply(ScriptedHttpReply::redirect(307, elsewhere.baseUrl() + kPath));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->error.contains(QStringLiteral("redirected"))) << qPrintable(outcome->error);
    QTest::qWait(100);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(RemotePolisherTest, AnErrorBodyEchoingTheDictationStaysOutOfTheMessageAndTheLog) {
    const QString dictation = QStringLiteral("my bank pin is four four two one");
    const QString field = QStringLiteral("Dear Dr. Example, the results");
    const QByteArray echo = QJsonDocument(QJsonObject{
        {QStringLiteral("detail"),
         QJsonArray{QJsonObject{{QStringLiteral("msg"), QStringLiteral("Extra inputs are not permitted")},
                                {QStringLiteral("input"), dictation + u' ' + field}}}}}).toJson(QJsonDocument::Compact);
    test::LogCapture log;
    const auto outcome = polishWithReply(ScriptedHttpReply::json(422, echo), dictation);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, QStringLiteral("OpenAI HTTP 422 (%1 bytes)").arg(echo.size()));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("bank pin"))) << qPrintable(line);
        EXPECT_FALSE(line.contains(QStringLiteral("Dr. Example"))) << qPrintable(line);
    }
}

TEST_F(RemotePolisherTest, StallAndDripEndAtTheTimeOutAndDestroyingAbortsTheRequest) {
    // The time-out bounds the whole request: a byte every 100 ms is no answer either.
    for (const ScriptedHttpReply& reply :
         {ScriptedHttpReply::stall(), ScriptedHttpReply::drip(answer(QStringLiteral("Hello world.")), 100)}) {
        server.setReply(kPath, reply);
        RemotePolisherSettings s = settings();
        s.timeoutSeconds = 0.5;
        RemoteOpenAIPolisher polisher(s);
        const auto outcome = polish(polisher);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->error, QStringLiteral("The server did not answer within 0.5 seconds."));
    }

    server.setReply(kPath, ScriptedHttpReply::stall());
    const int abandonedBefore = server.abandonedByClient();
    bool called = false;
    auto doomed = std::make_unique<RemoteOpenAIPolisher>(settings());
    doomed->polish(QStringLiteral("x"), PolishContext{}, nullptr, [&](const PolishOutcome&) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, 5000));
    doomed.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.abandonedByClient() == abandonedBefore + 1; }, 5000));

    // A receiver that goes away silences its completion while the request runs on.
    server.setReply(kPath, ScriptedHttpReply::json(200, answer(QStringLiteral("late"))));
    RemoteOpenAIPolisher alive(settings());
    auto receiver = std::make_unique<QObject>();
    alive.polish(QStringLiteral("x"), PolishContext{}, receiver.get(), [&](const PolishOutcome&) { called = true; });
    receiver.reset();
    QTest::qWait(200);
    EXPECT_FALSE(called);
}

TEST_F(RemotePolisherTest, ABaseURLIsUsedAsTypedOrNotAtAll) {
    registerPolishers();
    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(std::make_shared<InMemoryCredentialStore>());
    store.setCredential(QStringLiteral("doubaoAPIKey"), QStringLiteral("sk-secret-123"));
    store.setDoubaoModel(QStringLiteral("doubao-seed-1-6-250615"));
    server.setReply(kPath, ScriptedHttpReply::json(200, answer(QStringLiteral("Polished."))));
    const QString hostAndPort = QUrl(server.baseUrl()).authority();
    // An endpoint's field and Doubao Ark's: each sets its destination to the typed text.
    const struct {
        QString name;
        std::function<LLMSelection(const QString&)> configure;
    } destinations[] = {
        {QStringLiteral("Loop"),
         [&store](const QString& typed) {
             const OpenAICompatEndpoint endpoint = OpenAICompatEndpoint::make(
                 QStringLiteral("Loop"), typed, QStringLiteral("sk-secret-123"), QStringLiteral("gpt-4o-mini"));
             EXPECT_TRUE(store.setOpenAICompatEndpoints({endpoint}));
             return LLMSelection::endpoint(endpoint.id);
         }},
        {QStringLiteral("Doubao Ark"),
         [&store](const QString& typed) {
             store.setDoubaoBaseURL(typed);
             return LLMSelection::fixed(Provider::Doubao);
         }},
    };
    const struct {
        QString typed;
        bool sent;  // else the polish fails naming the field, and nothing goes anywhere
    } cases[] = {
        {server.baseUrl() + QStringLiteral("/v1"), true},
        {server.baseUrl() + QStringLiteral("/v1/ "), true},
        {QStringLiteral("\t") + server.baseUrl() + QStringLiteral("/v1\n"), true},
        {hostAndPort + QStringLiteral("/v1"), false},
        {QStringLiteral("localhost:11434/v1"), false},
        {QStringLiteral("ftp://") + hostAndPort + QStringLiteral("/v1"), false},
        {QStringLiteral("ws://") + hostAndPort + QStringLiteral("/v1"), false},
    };
    for (const auto& d : destinations) {
        for (const auto& c : cases) {
            SCOPED_TRACE((d.name + QStringLiteral(": ") + c.typed).toStdString());
            const LLMSelection selection = d.configure(c.typed);
            EXPECT_EQ(LLMCatalog::isConfigured(selection), c.sent);
            const qsizetype before = server.requests().size();
            auto polisher = LLMCatalog::makePolisher(selection, std::nullopt, false);
            ASSERT_TRUE(polisher);
            const auto outcome = polish(*polisher);
            ASSERT_TRUE(outcome);
            if (c.sent) {
                EXPECT_EQ(outcome->text, QStringLiteral("Polished.")) << qPrintable(outcome->error);
                ASSERT_EQ(server.requests().size(), before + 1);
                EXPECT_EQ(server.requests().last().header("host"), hostAndPort.toUtf8());
            } else {
                EXPECT_FALSE(outcome->ok);
                EXPECT_EQ(outcome->error, LLMCatalog::unusableBaseURLError(d.name));
                EXPECT_TRUE(outcome->error.contains(QStringLiteral("Base URL")));
                EXPECT_EQ(server.requests().size(), before);
            }
        }
    }

    // Only an empty field means the built-in host.
    for (const QString& blank : {QString(), QStringLiteral("  ")}) {
        const OpenAICompatEndpoint endpoint = OpenAICompatEndpoint::make(QStringLiteral("Loop"), blank,
                                                                         QStringLiteral("k"), QStringLiteral("m"));
        ASSERT_TRUE(store.setOpenAICompatEndpoints({endpoint}));
        const auto plan = LLMCatalog::polisherPlan(LLMSelection::endpoint(endpoint.id), std::nullopt, false);
        ASSERT_TRUE(plan && plan->kind == LLMCatalog::PolisherPlan::Kind::Remote);
        EXPECT_EQ(plan->remote.baseURL, QUrl(PreferencesStore::defaultOpenAIBaseURL()));
        EXPECT_FALSE(LLMCatalog::isConfigured(LLMSelection::endpoint(endpoint.id)));

        store.setDoubaoBaseURL(blank);
        const auto ark = LLMCatalog::polisherPlan(LLMSelection::fixed(Provider::Doubao), std::nullopt, false);
        ASSERT_TRUE(ark && ark->kind == LLMCatalog::PolisherPlan::Kind::Remote);
        EXPECT_EQ(ark->remote.baseURL, QUrl(PreferencesStore::defaultDoubaoBaseURL()));
    }
    store.setOpenAICompatEndpoints({});
    store.setDoubaoBaseURL(PreferencesStore::defaultDoubaoBaseURL());
    store.setDoubaoModel(QString());
    store.setCredential(QStringLiteral("doubaoAPIKey"), QString());
}

TEST(OpenAICompatPresetTest, TemplatesAndNewEndpoints) {
    const QList<OpenAICompatPreset> all = OpenAICompatPreset::all();
    QStringList ids;
    for (const auto& p : all) ids << p.id;
    EXPECT_EQ(ids, (QStringList{"openai", "deepseek", "moonshot", "groq", "openrouter", "siliconflow", "zhipu",
                                "minimax", "ollama", "lmstudio", "custom"}));
    for (const auto& p : all) {
        EXPECT_FALSE(p.baseURL.endsWith(u'/')) << qPrintable(p.id);
        if (p.id != QLatin1String("custom")) {
            EXPECT_TRUE(QUrl(p.baseURL).isValid() && !QUrl(p.baseURL).host().isEmpty()) << qPrintable(p.id);
        }
    }
    EXPECT_TRUE(all[3].baseURL.endsWith(QStringLiteral("/openai/v1")));
    EXPECT_EQ(QUrl(all[8].baseURL).port(), 11434);

    const OpenAICompatEndpoint a = all[0].makeEndpoint();
    const OpenAICompatEndpoint b = all[0].makeEndpoint();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, QStringLiteral("OpenAI"));
    EXPECT_TRUE(a.apiKey.isEmpty());
    EXPECT_EQ(a.model, QStringLiteral("gpt-4o-mini"));
    const OpenAICompatEndpoint custom = all.last().makeEndpoint();
    EXPECT_TRUE(custom.baseURL.isEmpty() && custom.model.isEmpty());

    // The hosts are settings.
    PreferencesStore::shared().setString(QStringLiteral("openAICompatPresetBaseURL_openai"), QStringLiteral("http://127.0.0.1:9/v1"));
    EXPECT_EQ(OpenAICompatPreset::all().first().baseURL, QStringLiteral("http://127.0.0.1:9/v1"));
    PreferencesStore::shared().setString(QStringLiteral("openAICompatPresetBaseURL_openai"),
                                         PreferencesStore::registeredDefault(QStringLiteral("openAICompatPresetBaseURL_openai")).toString());
}

}  // namespace
}  // namespace tv
