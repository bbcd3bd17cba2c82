// The streaming template, driven through Speechmatics against the scripted peer.
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/SpeechmaticsBackend.h"
#include "config/PreferencesFixture.h"
#include "support/CloudSpeechHarness.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::binary;
using test::PeerPlan;
using test::ScriptedWebSocketPeer;
using test::text;

// Stands in for the user's word list. A test fills entries before it starts the backend, and
// reloads counts the refreshes, so a test can check that one start asks for exactly one.
struct FakeVocabulary : VocabularySource {
    QStringList entries;
    int reloads = 0;
    void reloadIfChanged() override { ++reloads; }
    QStringList currentEntries() const override { return entries; }
};

// The reply that completes a start. A script that holds it back keeps the client in its connecting
// state, which the tests below use to reach that state on purpose.
const WebSocketMessage kStarted = text(R"({"message":"RecognitionStarted","id":"s1"})");

// The kind is checked first, so that binary audio is not parsed as JSON.
bool isEndOfStream(const WebSocketMessage& m) {
    return m.kind == WebSocketFrameKind::Text && test::jsonOf(m).value("message") == QLatin1String("EndOfStream");
}

// Builds a server message from words parted by spaces. A lone "," or "." becomes a punctuation
// item and anything else a word, so "hello world ." gives word, word, punctuation, which the
// client must join as "hello world." without a space before the stop.
QByteArray transcript(const char* type, const QString& words) {
    QJsonArray results;
    for (const QString& w : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool punct = w == QLatin1String(",") || w == QLatin1String(".");
        results.append(QJsonObject{{"type", punct ? "punctuation" : "word"},
                                   {"alternatives", QJsonArray{QJsonObject{{"content", w}}}}});
    }
    return QJsonDocument(QJsonObject{{"message", type}, {"results", results}}).toJson(QJsonDocument::Compact);
}

// The whole of a good session: the acknowledgement after the opening frame, then, once EndOfStream
// has come, a partial, the final that replaces it and EndOfTranscript. Tests that need a bad
// session build their own plan.
PeerPlan dictationPlan() {
    PeerPlan plan;
    plan.afterOpening = {kStarted};
    plan.isEndOfAudio = isEndOfStream;
    plan.afterEnd = {text(transcript("AddPartialTranscript", "hello wor")), text(transcript("AddTranscript", "hello world .")),
                     text(R"({"message":"EndOfTranscript"})")};
    return plan;
}

class SpeechmaticsTest : public test::PreferencesFixture {
protected:
    // The base class comes first because it prepares the store that the key is written to. The
    // short timeouts keep the failing cases quick: the 500 ms is the wait for the final result
    // that the "no final result in time" case runs out.
    void SetUp() override {
        PreferencesFixture::SetUp();
        store.setCredential(QStringLiteral("speechmaticsAPIKey"), QStringLiteral("sm-key"));
        StreamingClient::setDefaultTimeouts({2s, 500ms});
    }
    // The default timeouts are static and outlive the test, so they are put back here; otherwise
    // the short ones would apply to whatever runs next in the process.
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        PreferencesFixture::TearDown();
    }

    // Points the provider's environment override at the peer, then builds a backend with its
    // callbacks recorded. A test that runs several sessions may call it again: emplace destroys
    // the earlier override before it makes the next, so they do not nest.
    std::shared_ptr<SpeechmaticsBackend> backendFor(const ScriptedWebSocketPeer& peer) {
        env_.emplace(CloudEndpoints::overrideVariable(Provider::Speechmatics), peer.url().toString());
        auto backend = std::make_shared<SpeechmaticsBackend>(vocabulary);
        callbacks.attach(*backend);
        return backend;
    }

    // Keeps a copy of what is pushed, in order, so that a test can convert the lot at once and
    // compare it with the audio bytes the peer received. Samples pushed directly on the backend
    // are missing from that copy.
    void push(CloudASRBackend& backend, const std::vector<float>& samples) {
        backend.pushSamples(samples);
        all.insert(all.end(), samples.begin(), samples.end());
    }

    // Shared with each backend made by backendFor, so entries must be filled before the start that
    // is to send them.
    std::shared_ptr<FakeVocabulary> vocabulary = std::make_shared<FakeVocabulary>();
    test::BackendCallbacks callbacks;
    std::vector<float> all;
    // Optional because the address is known only when a peer exists. It is a member so that the
    // override outlasts backendFor: the endpoint is looked up from the environment when it is
    // asked for.
    std::optional<test::ScopedEnvironment> env_;
};

// Follows one good dictation from end to end: audio is pushed before, during and after the start,
// and the test then checks the result, the upgrade request, the opening frame, the audio packets
// and the callbacks in turn.
TEST_F(SpeechmaticsTest, DictationSendsBacklogFirstInPacketsAndReturnsTheFinalText) {
    ScriptedWebSocketPeer peer(dictationPlan().script());
    // The padded entry must arrive trimmed and the empty one must be dropped, so two of these
    // three reach the request.
    vocabulary->entries = {QStringLiteral(" Talvaron "), QString(), QStringLiteral("Beast")};
    auto backend = backendFor(peer);

    push(*backend, test::rampSamples(1000));  // before the start: held back, sent first
    auto start = backend->start(QStringLiteral("ZH"));
    // Pushed while the start is still pending. The second argument carries the ramp on from sample
    // 1000, so the three pushes form one continuous ramp and a lost, repeated or swapped packet
    // shows up in the byte comparison.
    push(*backend, test::rampSamples(1700, 1000));
    ASSERT_TRUE(await(start).ok());
    push(*backend, test::rampSamples(1700, 2700));
    auto result = await(backend->finish());
    ASSERT_TRUE(result.ok()) << result.error.value_or("timeout").toStdString();
    EXPECT_EQ(result.value->text, QStringLiteral("hello world."));
    // Although a language was asked for, the result names none.
    EXPECT_FALSE(result.value->language);

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sm-key");
    EXPECT_EQ(requests[0].path(), QStringLiteral("/v2"));

    const auto frames = peer.received();
    // Guards the first() and last() calls below, which need a list that is not empty.
    ASSERT_GE(frames.size(), 2);
    const QJsonObject startRequest = test::jsonOf(frames.first());
    EXPECT_EQ(startRequest.value("message"), QLatin1String("StartRecognition"));
    // Must describe the bytes that PCMConverter::float32ToPcmLE16 makes, since the audio frames
    // are compared with its output further down.
    EXPECT_EQ(startRequest.value("audio_format").toObject(),
              (QJsonObject{{"type", "raw"}, {"encoding", "pcm_s16le"}, {"sample_rate", 16000}}));
    const QJsonObject config = startRequest.value("transcription_config").toObject();
    // The "ZH" given to start, put in lower case and mapped to the service's own code for it.
    EXPECT_EQ(config.value("language"), QLatin1String("cmn"));
    EXPECT_EQ(config.value("operating_point"), QLatin1String("enhanced"));
    EXPECT_EQ(config.value("enable_partials"), true);
    EXPECT_EQ(config.value("additional_vocab").toArray(),
              (QJsonArray{QJsonObject{{"content", "Talvaron"}}, QJsonObject{{"content", "Beast"}}}));
    EXPECT_EQ(vocabulary->reloads, 1);

    QList<qsizetype> sizes;
    for (const auto& f : frames)
        if (f.kind == WebSocketFrameKind::Binary) sizes.append(f.data.size());
    // The pushes add up to 1000 + 1700 + 1700 = 4400 samples, or 8800 bytes at two bytes each.
    // That is two full packets of 3200 bytes (100 ms at 16 kHz) and a rest of 2400, which finish
    // must flush. Packets therefore run across the borders between pushes.
    EXPECT_EQ(sizes, (QList<qsizetype>{3200, 3200, 2400}));
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(all));
    // last_seq_no is the number of audio packets sent, here three. The message has to be the last
    // frame, after the flushed rest, or the service would be told of audio it has not received.
    EXPECT_EQ(frames.last().data, R"({"message":"EndOfStream","last_seq_no":3})");

    // A final transcript is also reported as a partial holding the whole text so far, so the
    // display ends on the same words as the result.
    EXPECT_EQ(callbacks.partials, (QStringList{"hello wor", "hello world."}));
    EXPECT_EQ(callbacks.finals, (QStringList{"hello world."}));
    EXPECT_TRUE(callbacks.errors.isEmpty());
}

// The edge where nothing is left to flush: 3200 samples are 6400 bytes, exactly two packets. This
// also covers the defaults, as no language gives "en" and an empty vocabulary leaves its key out
// of the request.
TEST_F(SpeechmaticsTest, WholePacketsEndWithTheEndOfStreamAlone) {
    ScriptedWebSocketPeer peer(dictationPlan().script());
    auto backend = backendFor(peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    push(*backend, test::rampSamples(3200));
    ASSERT_TRUE(await(backend->finish()).ok());
    const auto frames = peer.received();
    ASSERT_EQ(frames.size(), 4);  // start request, two packets, EndOfStream: no empty binary frame
    EXPECT_EQ(frames[1].data.size(), 3200);
    EXPECT_EQ(frames[2].data.size(), 3200);
    EXPECT_EQ(frames[3].data, R"({"message":"EndOfStream","last_seq_no":2})");
    EXPECT_EQ(test::jsonOf(frames[0]).value("transcription_config").toObject().value("language"), QLatin1String("en"));
    EXPECT_FALSE(test::jsonOf(frames[0]).value("transcription_config").toObject().contains("additional_vocab"));
}

// One table of the ways a session can end badly (or, after the end of audio, well).
TEST_F(SpeechmaticsTest, SessionEndings) {
    // A final transcript with no EndOfTranscript behind it, so that each case decides whether the
    // session still counts as complete.
    const WebSocketMessage partialFinal = text(transcript("AddTranscript", "so far"));
    // finishText is compared only when finishError is empty. errors is the exact list expected
    // through onError, except for the refused upgrade, where the loop stops before that check.
    struct Case {
        const char* name;
        PeerPlan plan;
        bool startFails;
        std::optional<QString> finishError;  // none: success
        QString finishText;
        QStringList errors;  // through onError
    };
    // Starts from a peer that acknowledges the start and waits for EndOfStream, then lets the case
    // change what it needs. What a case leaves alone stays as in a normal session.
    auto plan = [&](auto edit) {
        PeerPlan p;
        p.afterOpening = {kStarted};
        p.isEndOfAudio = isEndOfStream;
        edit(p);
        return p;
    };
    // The end of audio is the dividing line. A close before it is an error even though text was
    // recognised, and a close after it yields that text. An Error message without type or reason
    // falls back to "unknown" and "Speechmatics error". A missed final result is reported by
    // finish alone, with nothing through onError.
    const std::vector<Case> cases{
        {"close after a final, before the end of audio",
         plan([&](PeerPlan& p) {
             p.afterFirstAudio = {partialFinal};
             // Accepts any frame as the end of audio, so the peer goes on to its close without
             // waiting for EndOfStream.
             p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
             p.closeCode = 1011;
             p.closeReason = "internal";
         }),
         false,
         QStringLiteral("Speechmatics protocol error: The server closed the connection (code 1011: internal)."),
         {},
         {QStringLiteral("Speechmatics protocol error: The server closed the connection (code 1011: internal).")}},
        {"close after the end of audio ends with the text",
         plan([&](PeerPlan& p) { p.afterEnd = {partialFinal}; }), false, std::nullopt, QStringLiteral("so far"), {}},
        {"garbage frames are ignored",
         plan([&](PeerPlan& p) {
             // Three kinds of unusable frame: text that is not JSON, binary bytes, and valid JSON
             // that is an array instead of an object. The session has to survive them and still
             // deliver the transcript.
             p.afterFirstAudio = {text("not json"), binary("\xff\xfe"), text("[1,2]")};
             p.afterEnd = {partialFinal, text(R"({"message":"EndOfTranscript"})")};
         }),
         false, std::nullopt, QStringLiteral("so far"), {}},
        {"no final result in time", plan([&](PeerPlan& p) { p.then = PeerPlan::Then::Wait; }), false,
         QStringLiteral("Speechmatics did not send its final result in time."), {}, {}},
        {"error first",
         plan([&](PeerPlan& p) {
             // Sent in place of RecognitionStarted, so the start itself fails and the later finish
             // finds no session.
             p.afterOpening = {text(R"({"message":"Error","type":"not_authorised","reason":"bad key"})")};
         }),
         true, QStringLiteral("No active Speechmatics session."), {},
         {QStringLiteral("Speechmatics server error not_authorised: bad key")}},
        {"error later",
         plan([&](PeerPlan& p) { p.afterFirstAudio = {text(R"({"message":"Error"})")}; }), false,
         QStringLiteral("Speechmatics unknown: Speechmatics error"), {},
         {QStringLiteral("Speechmatics server error unknown: Speechmatics error")}},
        {"refused upgrade", plan([&](PeerPlan& p) { p.refuseStatus = 401; }), true,
         QStringLiteral("No active Speechmatics session."), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before the new backend is attached, so that an earlier case's calls are not
        // counted in this one.
        callbacks = {};
        ScriptedWebSocketPeer peer(c.plan.script());
        auto backend = backendFor(peer);
        auto start = await(backend->start(std::nullopt));
        // Checked apart from the error, because an await that ran out of time must not pass for a
        // success.
        ASSERT_TRUE(start.finished);
        EXPECT_EQ(start.error.has_value(), c.startFails) << start.error.value_or("").toStdString();
        if (c.plan.refuseStatus) {
            EXPECT_TRUE(start.error && start.error->endsWith(QStringLiteral(" (HTTP 401)")))
                << start.error.value_or("").toStdString();
        }
        // 2000 samples are 4000 bytes, enough for one full packet of 3200, so the peer gets its
        // first audio before finish flushes the rest. The push is also made when the start has
        // failed.
        push(*backend, test::rampSamples(2000));
        // What the peer does before the end of audio reaches onError first; a busy machine
        // may take longer than any fixed pause to bring it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return callbacks.errors.size() >= c.errors.size(); }, 10000));
        auto result = await(backend->finish());
        ASSERT_TRUE(result.finished);
        // Both sides are optional, so an empty expectation demands that finish succeed.
        EXPECT_EQ(result.error, c.finishError);
        if (!c.finishError) {
            EXPECT_EQ(result.value->text, c.finishText);
        }
        if (c.plan.refuseStatus) continue;  // the refusal reaches onError too
        EXPECT_EQ(callbacks.errors, c.errors);
    }
}

// Finish is called while the start is still unanswered. It must neither fail nor drop the audio
// held back so far, but wait for the acknowledgement and then send everything, followed by
// EndOfStream.
TEST_F(SpeechmaticsTest, FinishWhileConnectingWaitsForTheStartAndSendsTheAudio) {
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        // Takes the StartRecognition frame, which the client sends ahead of any audio.
        c.receive();
        // The delay keeps the client connecting well past the 30 ms after which the test calls
        // finish.
        std::this_thread::sleep_for(300ms);
        c.sendText(kStarted.data);
        // Reads on through the audio and stops at EndOfStream, or when receive has nothing more to
        // give.
        while (auto m = c.receive())
            if (isEndOfStream(*m)) break;
        c.sendText(transcript("AddTranscript", "kept"));
        c.sendText(R"({"message":"EndOfTranscript"})");
        c.waitForClientClose();
    });
    auto backend = backendFor(peer);
    auto start = backend->start(std::nullopt);
    push(*backend, test::rampSamples(2500));
    QTest::qWait(30);
    auto result = await(backend->finish());
    ASSERT_TRUE(result.ok()) << result.error.value_or("timeout").toStdString();
    EXPECT_EQ(result.value->text, QStringLiteral("kept"));
    // The start's own future must complete as well, even though finish was called on top of it.
    EXPECT_TRUE(await(start).ok());
    EXPECT_EQ(test::binaryPayload(peer.received()), PCMConverter::float32ToPcmLE16(all));
}

// Starts that must fail before a connection is made, and one that is cancelled halfway. In each
// block that goes on to finish, the answer is that there is no session.
TEST_F(SpeechmaticsTest, StartsAndFinishesThatCannotWork) {
    {  // no key: the Part's sentence and no connection
        store.setCredential(QStringLiteral("speechmaticsAPIKey"), QString());
        ScriptedWebSocketPeer peer(dictationPlan().script());
        auto backend = backendFor(peer);
        auto start = await(backend->start(std::nullopt));
        EXPECT_EQ(start.error,
                  QStringLiteral("Speechmatics API key is not configured. Open Preferences > ASR Service."));
        EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active Speechmatics session."));
        // Leaves time for a connection opened by mistake to reach the peer; counting at once could
        // miss it.
        QTest::qWait(50);
        EXPECT_EQ(peer.connectionCount(), 0);
        // The blocks below share this store and need the key again, or they would fail for the
        // wrong reason.
        store.setCredential(QStringLiteral("speechmaticsAPIKey"), QStringLiteral("sm-key"));
    }
    // An endpoint setting that names no WebSocket URL fails the dictation instead of sending the
    // key and audio to the built-in host (here the peer the environment points at).
    for (const char* typed : {"not a url", "eu2.rt.speechmatics.com/v2", "https://eu2.rt.speechmatics.com/v2"}) {
        // Plain words, a host and path without a scheme, and a URL with the wrong scheme: all
        // three must give the same sentence and open nothing.
        SCOPED_TRACE(typed);
        store.setSpeechmaticsEndpoint(QString::fromUtf8(typed));
        ScriptedWebSocketPeer peer(dictationPlan().script());
        auto backend = backendFor(peer);
        auto start = await(backend->start(std::nullopt));
        EXPECT_EQ(start.error, QStringLiteral("Speechmatics Endpoint setting is not a wss:// or ws:// URL with a host. "
                                              "Correct it, or clear it to use the built-in endpoint, in Preferences > "
                                              "ASR Service."));
        QTest::qWait(50);
        EXPECT_EQ(peer.connectionCount(), 0);
    }
    // Cleared so that the next block goes back to the address in the environment, which is the
    // peer's.
    store.setSpeechmaticsEndpoint(QString());
    {  // cancel while connecting: the start fails, nothing is delivered, finish has no session
        // Accepts and takes the opening frame but sends no acknowledgement, so the start is still
        // pending when cancel is called.
        ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
            c.accept();
            c.receive();
            c.waitForClientClose();
        });
        auto backend = backendFor(peer);
        auto start = backend->start(std::nullopt);
        QTest::qWait(100);
        backend->cancel();
        // A repeated cancel must change nothing: the start still ends with one error and no
        // callback is made.
        backend->cancel();
        EXPECT_EQ(await(start).error, QStringLiteral("Speechmatics connection closed unexpectedly."));
        EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active Speechmatics session."));
        EXPECT_EQ(callbacks.count(), 0);
    }
}

// Two threads use the backend at once: one pushes audio all the time, as a capture device would,
// while the test's thread starts and cancels. Once cancel has returned, no further callback may
// arrive, however much is still pushed.
TEST_F(SpeechmaticsTest, PushSamplesFromTheCaptureThreadDuringCancel) {
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        c.receive();
        c.sendText(kStarted.data);
        while (auto m = c.receive()) c.sendText(transcript("AddPartialTranscript", "more"));
    });
    auto backend = backendFor(peer);
    std::atomic<bool> stop{false};
    // The thread holds its own shared pointer, so the backend stays alive for as long as it is
    // being pushed to.
    std::thread capture([&, b = std::shared_ptr<CloudASRBackend>(backend)] {
        // 320 samples are 640 bytes, so five chunks fill one packet of 3200.
        const std::vector<float> chunk = test::rampSamples(320);
        while (!stop) {
            b->pushSamples(chunk);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    // Waits until the peer's replies are coming in, so that the cancel falls in the middle of live
    // traffic.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !callbacks.partials.isEmpty(); }, 5000));
    backend->cancel();
    // Taken right after cancel, so a callback delivered later makes the last comparison fail.
    const int delivered = callbacks.count();
    QTest::qWait(100);
    // The flag must be set before join, or the loop would not end. The second wait runs the event
    // loop again for anything the thread queued in its last pushes.
    stop = true;
    capture.join();
    QTest::qWait(50);
    EXPECT_EQ(callbacks.count(), delivered);
}

TEST(SpeechmaticsRules, LanguageEndpointAndText) {
    struct LanguageCase {
        std::optional<QString> preferred;
        QString override;
        QString expected;
    };
    // The code is put in lower case, and "zh" alone becomes "cmn": "zh-hans" does not match it and
    // passes through. A missing or empty preference gives "en". An override wins and is taken as
    // typed, which is why "Yue" keeps its capital.
    for (const LanguageCase& c : std::vector<LanguageCase>{{QStringLiteral("ZH"), {}, "cmn"},
                                                           {QStringLiteral("en-US"), {}, "en-us"},
                                                           {QStringLiteral("zh-hans"), {}, "zh-hans"},
                                                           {std::nullopt, {}, "en"},
                                                           {QString(), {}, "en"},
                                                           {QStringLiteral("zh"), QStringLiteral("Yue"), "Yue"}})
        EXPECT_EQ(SpeechmaticsBackend::language(c.preferred, c.override), c.expected) << c.expected.toStdString();

    struct JoinCase {
        QString text, piece, expected;
    };
    // One space goes between two pieces unless either side already has one there or the new piece
    // starts with closing punctuation such as "," or ")". An empty side leaves the other as it is,
    // so the first piece gains no leading space.
    for (const JoinCase& c : std::vector<JoinCase>{{"Hello world.", "How are", "Hello world. How are"},
                                                   {"Hello", ",", "Hello,"},
                                                   {"Hello", ")", "Hello)"},
                                                   {"Hello", " there", "Hello there"},
                                                   {"Hello ", "there", "Hello there"},
                                                   {"", "first", "first"},
                                                   {"same", "", "same"}})
        EXPECT_EQ(SpeechmaticsClient::join(c.text, c.piece), c.expected);

    const auto results = [](const QJsonArray& items) { return QJsonObject{{"results", items}}; };
    // A null type leaves the field out altogether, to imitate an item that does not say what it
    // is.
    const auto item = [](const char* type, const char* content) {
        QJsonObject o{{"alternatives", QJsonArray{QJsonObject{{"content", content}}}}};
        if (type) o.insert("type", type);
        return o;
    };
    // An item without a type is treated as a word and gets a space before it.
    EXPECT_EQ(SpeechmaticsClient::assembleText(
                  results({item("word", "Hello"), item("punctuation", ","), item(nullptr, "world")})),
              QStringLiteral("Hello, world"));
    // The middle item has no alternatives and is skipped without leaving a second space.
    EXPECT_EQ(SpeechmaticsClient::assembleText(results({item("punctuation", "."), QJsonObject{{"type", "word"}},
                                                        item("word", "Go")})),
              QStringLiteral(". Go"));
    EXPECT_EQ(SpeechmaticsClient::assembleText(QJsonObject{}), QString());
}

TEST_F(SpeechmaticsTest, EndpointSettingWinsOverTheEnvironment) {
    // Only the scheme, host and port of the override are used: its path and query are dropped and
    // "/v2" takes their place.
    test::ScopedEnvironment env(CloudEndpoints::overrideVariable(Provider::Speechmatics),
                                QStringLiteral("ws://127.0.0.1:4567/ignored?x=1"));
    EXPECT_EQ(SpeechmaticsBackend::endpoint(), QUrl(QStringLiteral("ws://127.0.0.1:4567/v2")));
    // Unlike the override, the setting is used whole, with its own path.
    store.setSpeechmaticsEndpoint(QStringLiteral("wss://example.test/v2/custom"));
    EXPECT_EQ(SpeechmaticsBackend::endpoint(), QUrl(QStringLiteral("wss://example.test/v2/custom")));
    // A setting of blanks counts as no setting, so the environment applies again.
    store.setSpeechmaticsEndpoint(QStringLiteral("  "));
    EXPECT_EQ(SpeechmaticsBackend::endpoint(), QUrl(QStringLiteral("ws://127.0.0.1:4567/v2")));
    store.setSpeechmaticsEndpoint(QString());
    // An override that is not a WebSocket URL is passed over in favour of the default, whereas an
    // unusable setting makes the start fail.
    test::ScopedEnvironment unusable(CloudEndpoints::overrideVariable(Provider::Speechmatics),
                                     QStringLiteral("http://elsewhere"));
    EXPECT_EQ(SpeechmaticsBackend::endpoint(), CloudEndpoints::speechmatics());
}

}  // namespace
}  // namespace tv
