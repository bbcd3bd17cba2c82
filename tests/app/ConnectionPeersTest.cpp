// The connection tests against loopback peers: the chat-completions server for the two LLM
// tests, a scripted WebSocket peer for each speech service's handshake.
#include "app/ConnectionTests.h"

#include "app/AwaitText.h"
#include "cloud_asr/IflytekClient.h"
#include "cloud_asr/StreamingClient.h"
#include "cloud_asr/VolcFrame.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesFixture.h"
#include "refinement/Polishers.h"
#include "support/CloudServicePeers.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedWebSocketPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tv {
namespace {

using namespace std::chrono_literals;
// Separates the fields of a success line: outcome, latency, detail. The middle dot is outside
// ASCII, so the literal is decoded as UTF-8 explicitly.
const QString kDot = QString::fromUtf8(" · ");

// Builds a small chat-completions answer with one choice; the reply text sits at
// choices[0].message.content.
QByteArray completion(const QString& content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}}}}}).toJson();
}

// Adapts a callback-style connection test to test::awaitText: start receives the completion to
// call, and the text passed to it becomes the returned string, so a test can compare a result in
// one expression.
QString await(const std::function<void(ConnectionTests::Completion)>& start) {
    return test::awaitText([&](std::function<void(const QString&)> done) { start(std::move(done)); });
}

// Runs ConnectionTests with its standard factories against peers on this machine. The client
// timeouts and the endpoint variables are process-wide, so whatever a test changes in them has to
// be undone in TearDown, or it would carry over to the next test.
class ConnectionPeersTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        registerPolishers();
        // These are static defaults, which is how they reach clients the tests never hold
        // themselves. TearDown puts the default-constructed value back.
        StreamingClient::setDefaultTimeouts({5s, 1s});
    }
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        // A variable left behind would send a later test in this process to the port of a peer
        // that is gone. A name can be listed several times, since each pointAt call appends it;
        // unsetting it again does nothing.
        for (const QByteArray& v : setVariables) qunsetenv(v.constData());
        PreferencesFixture::TearDown();
    }
    // Redirects a provider's built-in endpoint to a local peer through an environment variable.
    // The name is a prefix plus the upper-cased raw value: a raw value of "deepgram" would give
    // TALVARON_ENDPOINT_DEEPGRAM. A second call for the same provider replaces the address, which
    // the loops below rely on when they start a new peer. Call it before starting the test that
    // should use it.
    void pointAt(Provider provider, const QUrl& url) {
        const QByteArray name = ("TALVARON_ENDPOINT_" + rawValue(provider).toUpper()).toLatin1();
        qputenv(name.constData(), url.toString().toUtf8());
        setVariables.append(name);
    }

    // The store comes from the base class, so it is constructed before this member takes it. The
    // lambda reads the reasoning switch from the shared store on each call, not once when the
    // fixture is built.
    ConnectionTests tests{ConnectionTests::standardFactories(
                              [](Provider p) {
                                  return LLMCatalog::makePolisher(LLMSelection::fixed(p), std::nullopt,
                                                                  PreferencesStore::shared().disableReasoningDuringPolish());
                              }),
                          store};
    QList<QByteArray> setVariables;
};

// One server plays three outcomes in turn for the same endpoint record: a good reply, a refused
// key and a server error. Each setReply for the path replaces the reply before it.
TEST_F(ConnectionPeersTest, EndpointTestPolishesTheSentenceOnTheServer) {
    test::LoopbackHttpServer server;
    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::json(200, completion(QString(200, u'x'))));
    // The record's base URL ends in "/v1" while the server answers on "/v1/chat/completions": the
    // client has to append the rest of the path itself.
    const OpenAICompatEndpoint endpoint{QUuid::createUuid(), "Local", server.baseUrl() + "/v1", "sk-test", "gpt-4o"};

    const QString ok = await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); });
    ASSERT_TRUE(ok.startsWith("OK" + kDot)) << ok.toStdString();
    // The separator directly before the 60 characters is what proves the cut: the server sent 200,
    // and with 61 or more shown the text would still end in 60 x's but not in the separator
    // followed by 60.
    EXPECT_TRUE(ok.endsWith(kDot + QString(60, u'x'))) << ok.toStdString();
    // Stops the test here if nothing arrived, because front() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), "gpt-4o");
    EXPECT_TRUE(request.body.contains("This this is a test um sentence."));

    // A refused key has a fixed line without elapsed time or the server's body, hence the exact
    // comparison; the 500 below carries a latency and can be matched just at its two ends.
    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::json(401, R"({"error":"bad key"})"));
    EXPECT_EQ(await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); }),
              "Failed: the service refused the API key (HTTP 401).");
    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::json(500, R"({"error":"down"})"));
    const QString failed = await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); });
    EXPECT_TRUE(failed.startsWith("Failed after ")) << failed.toStdString();
    // The byte count is the length of the raw body: {"error":"down"} is 16 characters. The word
    // after it is taken out of the JSON's "error" field.
    EXPECT_TRUE(failed.endsWith(": OpenAI HTTP 500 (16 bytes): down")) << failed.toStdString();
}

// Key, model and base URL come from the store here instead of an endpoint record. The key in the
// Authorization header shows that the stored credential was used, and the request path shows that
// "/chat/completions" was appended to the stored base URL.
TEST_F(ConnectionPeersTest, DoubaoTestUsesTheDictationsPolisher) {
    test::LoopbackHttpServer server;
    server.setReply("/api/v3/chat/completions", test::ScriptedHttpReply::json(200, completion("This is a test sentence.")));
    store.setCredential("doubaoAPIKey", "ark-key");
    store.setDoubaoModel("doubao-seed-1-6-250615");
    store.setDoubaoBaseURL(server.baseUrl() + "/api/v3");
    const QString text = await([&](auto done) { tests.testDoubaoConnection(done); });
    EXPECT_TRUE(text.startsWith("OK" + kDot)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(kDot + "This is a test sentence.")) << text.toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer ark-key");
}

// What each service's peer says to accept the start, and what it sends to refuse it in its
// first frame (after the upgrade succeeded).
struct Service {
    // One row of the services() table, filled by position, so the order of these fields must match
    // the rows. A row with an acknowledgement must also have a firstFrameRefusal, because the
    // first-frame test dereferences the refusal after checking just the acknowledgement.
    Provider provider;
    std::function<void(PreferencesStore&)> credentials;
    // Empty when the path depends on the credentials; the path comparison is then skipped and
    // carriesCredentials looks at the path instead.
    QString path;
    bool sendsOpening;  // the client's first frame comes before the acknowledgement
    std::optional<WebSocketMessage> acknowledgement;  // none: the open socket acknowledges
    // Whether the upgrade (and the opening frame) carried the credentials set above.
    std::function<bool(const test::PeerRequest&, const QList<WebSocketMessage>&)> carriesCredentials;
    std::optional<WebSocketMessage> firstFrameRefusal;  // none: the protocol has none
    // The non-empty endings begin with a space, so the error code must match as a whole: " 4002:
    // …" does not accept a longer number that merely ends in 4002.
    QString refusalEnding;                                // how the failure's text ends
};

// Wraps a JSON payload into one binary WebSocket message with the service's own frame header.
// Errors have a different layout, with a code and a length before the text, and are built by
// volcServerError.
WebSocketMessage volcFrame(VolcFrame::MessageType type, const QByteArray& payload) {
    return test::binary(type == VolcFrame::MessageType::ServerError
                            ? payload
                            : VolcFrame::encodeFrame(type, 0, VolcFrame::Serialization::Json,
                                                     VolcFrame::Compression::Gzip, payload));
}

// Builds an error frame: header, 32-bit code, 32-bit message length, then the message bytes. The
// length has to be that of the message alone, without the header or the two words.
QByteArray volcServerError(quint32 code, const QByteArray& message) {
    QByteArray frame = VolcFrame::encodeHeader(VolcFrame::MessageType::ServerError, 0, VolcFrame::Serialization::Json,
                                               VolcFrame::Compression::None);
    // Writes both words with the highest byte first. The code 45000001 is 0x02AEA541 and goes out
    // as 02 AE A5 41; the 13 bytes of "invalid token" give 00 00 00 0D.
    for (const quint32 word : {code, quint32(message.size())})
        for (int shift = 24; shift >= 0; shift -= 8) frame.append(char((word >> shift) & 0xFF));
    return frame + message;
}

// Compares the whole header, so the caller passes the scheme too: "Bearer key", "Token key", or
// the bare "key" where the service takes no scheme.
bool bearer(const test::PeerRequest& r, const QByteArray& value) { return r.header("Authorization") == value; }

// The table behind three of the tests below: per service, the settings its test needs, how its
// peer talks, and how to recognise the credentials in what arrives. It returns a new vector each
// time, so a reference to a row is valid just as long as the caller keeps that vector.
std::vector<Service> services() {
    using Msgs = const QList<WebSocketMessage>&;
    return {
        {Provider::Volcengine,
         [](PreferencesStore& s) {
             s.setVolcengineAppID("app");
             s.setCredential("volcengineAccessToken", "token");
             // The test takes the streaming endpoint whatever the dictations use.
             s.setVolcengineMode(VolcengineMode::Polished);
         },
         "/api/v3/sauc/bigmodel_async", true,
         volcFrame(VolcFrame::MessageType::FullServerResponse, R"({"result":{"text":""}})"),
         [](const test::PeerRequest& r, Msgs) {
             return r.header("X-Api-App-Key") == "app" && r.header("X-Api-Access-Key") == "token";
         },
         test::binary(volcServerError(45000001, "invalid token")), " 45000001: invalid token"},
        // Soniox answers only once audio arrives: the open socket is its acknowledgement too.
        {Provider::Soniox, [](PreferencesStore& s) { s.setCredential("sonioxAPIKey", "key"); },
         "/transcribe-websocket", true, std::nullopt,
         [](const test::PeerRequest&, Msgs m) { return test::jsonOf(m.value(0)).value("api_key").toString() == "key"; },
         std::nullopt, ""},
        {Provider::Tencent,
         [](PreferencesStore& s) {
             // All three values are needed, since the test stops before connecting if one is
             // empty. The app ID also becomes part of the request path, which is why this row
             // leaves its path empty.
             s.setTencentAppID("1250000000");
             s.setCredential("tencentSecretID", "sid");
             s.setCredential("tencentSecretKey", "skey");
         },
         "", false, test::text(R"({"code":0,"message":"success","voice_id":"v"})"),
         [](const test::PeerRequest& r, Msgs) {
             return r.path().contains("1250000000") && r.query().queryItemValue("secretid") == "sid";
         },
         test::text(R"({"code":4002,"message":"signature failed","voice_id":"v"})"), " 4002: signature failed"},
        {Provider::Speechmatics, [](PreferencesStore& s) { s.setCredential("speechmaticsAPIKey", "key"); }, "/v2",
         true, test::text(R"({"message":"RecognitionStarted","id":"r1"})"),
         [](const test::PeerRequest& r, Msgs) { return bearer(r, "Bearer key"); },
         test::text(R"({"message":"Error","type":"not_authorised","reason":"bad key"})"), " not_authorised: bad key"},
        {Provider::Dashscope, [](PreferencesStore& s) { s.setCredential("dashscopeAPIKey", "key"); },
         "/api-ws/v1/inference/", true, test::dashScopeEvent("task-started"),
         [](const test::PeerRequest& r, Msgs) { return bearer(r, "Bearer key"); },
         test::text(R"({"header":{"event":"task-failed","task_id":"T","error_code":"InvalidApiKey",)"
                    R"("error_message":"Invalid API-key provided."}})"),
         " InvalidApiKey: Invalid API-key provided."},
        // The open socket is Deepgram's acknowledgement: it refuses only by its upgrade answer.
        {Provider::Deepgram, [](PreferencesStore& s) { s.setCredential("deepgramAPIKey", "key"); }, "/v1/listen",
         false, std::nullopt, [](const test::PeerRequest& r, Msgs) { return bearer(r, "Token key"); }, std::nullopt,
         ""},
        {Provider::AssemblyAI, [](PreferencesStore& s) { s.setCredential("assemblyAIAPIKey", "key"); }, "/v3/ws",
         false, test::text(R"({"type":"Begin","id":"s-1","expires_at":1700000000})"),
         [](const test::PeerRequest& r, Msgs) { return bearer(r, "key"); },
         test::text(R"({"type":"Error","error_code":3005,"error":"Insufficient account balance"})"),
         " 3005: Insufficient account balance"},
        {Provider::Iflytek,
         [](PreferencesStore& s) {
             s.setIflytekAppID("app");
             s.setCredential("iflytekAPIKey", "key");
         },
         "/v1/ws", false, test::iflytekStarted(),
         [](const test::PeerRequest& r, Msgs) {
             // The signature depends on the timestamp the client chose, so the expected value is
             // recomputed from the "ts" in the request instead of being fixed here. FullyDecoded
             // undoes every percent escape in "signa", so that it compares equal to the plain
             // signature.
             const QUrlQuery q = r.query();
             return q.queryItemValue("appid") == "app" &&
                    q.queryItemValue("signa", QUrl::FullyDecoded) ==
                        IflytekClient::signature("app", "key", q.queryItemValue("ts"));
         },
         test::text(R"({"action":"error","code":"10105","data":"","desc":"illegal access|illegal signa","sid":"x"})"),
         " 10105: illegal access|illegal signa"},
    };
}

// For each service: an accepted handshake, then an upgrade refused with 401 and with 403, and last
// a check that testing left no trace. The peer follows the row's script, so a service that speaks
// first and one that waits for the client run through the same code.
TEST_F(ConnectionPeersTest, SpeechTestsAcceptedRefusedAndClosedWithGoingAway) {
    for (const Service& service : services()) {
        SCOPED_TRACE(rawValue(service.provider).toStdString());
        service.credentials(store);
        // Taken after the row's credentials are stored, and posted is emptied at the same point,
        // so the checks at the end of the loop see just what the connection tests themselves did.
        const QString settingsBefore = settingsFileText();
        posted.clear();

        // Written by the peer's script and read by the test, hence atomic. It stays 0 if the
        // client never closes, which then fails the comparison with 1001.
        std::atomic<int> closeCode = 0;
        test::ScriptedWebSocketPeer peer([&](test::PeerConnection& c) {
            c.accept();
            // The opening frame is taken before the acknowledgement goes out, as the service would
            // do it. Waiting for a frame from a service whose client sends none would hold up the
            // script.
            if (service.sendsOpening) c.receive();
            if (service.acknowledgement) {
                if (service.acknowledgement->kind == WebSocketFrameKind::Text)
                    c.sendText(service.acknowledgement->data);
                else
                    c.sendBinary(service.acknowledgement->data);
            }
            if (c.waitForClientClose()) closeCode = c.clientCloseCode();
        });
        pointAt(service.provider, peer.url());
        const QString ok = await([&](auto done) { tests.testSpeechConnection(service.provider, done); });
        EXPECT_TRUE(ok.startsWith("OK" + kDot)) << ok.toStdString();
        EXPECT_TRUE(ok.endsWith(kDot + "handshake succeeded.")) << ok.toStdString();
        // The result line can arrive before the peer has seen the close, so the script must have
        // finished before closeCode and the recorded frames are read.
        ASSERT_TRUE(peer.waitForScripts(1));
        // 1001 is WebSocket's "going away" code: the client ended the connection with a proper
        // close frame and did not just drop it.
        EXPECT_EQ(closeCode, 1001);
        ASSERT_EQ(peer.requests().size(), 1u);
        if (!service.path.isEmpty()) {
            EXPECT_EQ(peer.requests()[0].path(), service.path);
        }
        EXPECT_TRUE(service.carriesCredentials(peer.requests()[0], peer.received()));
        // No audio and no end of audio: at most the opening frame reached the peer.
        EXPECT_EQ(peer.received().size(), service.sendsOpening ? 1 : 0);

        // Here the refusal comes as the HTTP answer to the upgrade, before any WebSocket frame, so
        // it applies to every service, including those that have no refusal message of their own.
        for (const int status : {401, 403}) {
            test::ScriptedWebSocketPeer refusing([status](test::PeerConnection& c) { c.refuse(status, {}, "no"); });
            pointAt(service.provider, refusing.url());
            EXPECT_EQ(await([&](auto done) { tests.testSpeechConnection(service.provider, done); }),
                      QStringLiteral("Failed: the service refused the API key (HTTP %1).").arg(status));
        }

        EXPECT_TRUE(posted.isEmpty()) << posted.join(' ').toStdString();
        EXPECT_EQ(settingsFileText(), settingsBefore);
    }
}

// A service that never answers: the test reads the bound's line and lets its connection go. The
// bound's timer runs on this thread, which is held until the upgrade is through: however busy the
// machine, the bound cannot pass before there is a connection to close with a code.
TEST_F(ConnectionPeersTest, SilentServicesEndAtTheBoundAndAreLetGo) {
    // The line prints the bound in seconds, so 200 ms reads as "0.2 s". The same bound applies to
    // both halves of this test, speech and LLM.
    tests.setBound(200ms);
    const QString timedOut = "Failed: timed out after 0.2 s";

    store.setCredential("speechmaticsAPIKey", "key");
    std::atomic<int> closeCode = 0;
    // The mutex, the condition and the flag are declared before the peer, so they are destroyed
    // after it: its script uses them by reference.
    std::mutex mutex;
    std::condition_variable upgraded;
    bool startRequestIn = false;
    test::ScriptedWebSocketPeer silent([&](test::PeerConnection& c) {
        c.accept();
        // The read can block, so it is done before taking the mutex; otherwise the waiting test
        // could not even check the flag. It yields false if the connection ended without a frame.
        const bool in = c.receive().has_value();  // the start request, never acknowledged
        {
            std::lock_guard lock(mutex);
            startRequestIn = in;
        }
        upgraded.notify_all();
        // Waits longer than the 200 ms bound, since the client closes only when the test gives up.
        if (c.waitForClientClose(10s)) closeCode = c.clientCloseCode();
    });
    pointAt(Provider::Speechmatics, silent.url());
    std::optional<QString> line;
    // Started directly and not through await, because the event loop must not run yet.
    tests.testSpeechmaticsASRConnection([&](const QString& text) { line = text; });
    {
        std::unique_lock lock(mutex);
        // This blocks the thread without running its event loop, so the bound's timer cannot fire
        // meanwhile. The predicate covers a notification sent before the wait began. If no start
        // request comes, the test stops after 20 seconds.
        ASSERT_TRUE(upgraded.wait_for(lock, 20s, [&] { return startRequestIn; }));
    }
    // From here the event loop runs again and the timer can deliver its line, at once if the 200
    // ms have already passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.has_value(); }, 10000));
    EXPECT_EQ(*line, timedOut);
    ASSERT_TRUE(silent.waitForScripts(1, 20s));
    EXPECT_EQ(closeCode, 1001);

    test::LoopbackHttpServer server;
    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::stall());
    const OpenAICompatEndpoint endpoint{QUuid::createUuid(), "Local", server.baseUrl() + "/v1", "sk-test", "gpt-4o"};
    EXPECT_EQ(await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); }), timedOut);
    // The timed-out line does not prove that the request was dropped, so the server is asked
    // whether its client went away. That can happen slightly after the line, hence the wait with
    // the event loop running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.abandonedByClient() == 1; }, 5000));
}

// A service that acknowledges the start with a message can refuse it there instead: with its
// error message, or by closing before it acknowledged. Either is a failure, never "OK".
TEST_F(ConnectionPeersTest, SpeechTestsRefusedInTheFirstFrameFail) {
    for (const Service& service : services()) {
        // Where the open socket is the acknowledgement, the test has already succeeded before a
        // first frame could refuse it. Those rows have no firstFrameRefusal either, so skipping
        // them keeps the dereference below valid.
        if (!service.acknowledgement) continue;
        SCOPED_TRACE(rawValue(service.provider).toStdString());
        service.credentials(store);
        struct Refusal {
            const char* name;
            std::function<void(test::PeerConnection&)> send;
            QString ending;
        };
        const Refusal refusals[] = {
            {"error message",
             [&](test::PeerConnection& c) {
                 const WebSocketMessage& m = *service.firstFrameRefusal;
                 if (m.kind == WebSocketFrameKind::Text)
                     c.sendText(m.data);
                 else
                     c.sendBinary(m.data);
                 // Keeps the connection open after the error message, so that the failure has to
                 // come from reading that message and not from the peer hanging up.
                 c.waitForClientClose(2s);
             },
             service.refusalEnding},
            {"close", [](test::PeerConnection& c) { c.close(1008, "Unauthorized"); }, {}},
        };
        for (const Refusal& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            test::ScriptedWebSocketPeer peer([&](test::PeerConnection& c) {
                c.accept();
                if (service.sendsOpening) c.receive();
                refusal.send(c);
            });
            pointAt(service.provider, peer.url());
            const QString text = await([&](auto done) { tests.testSpeechConnection(service.provider, done); });
            EXPECT_TRUE(text.startsWith("Failed after ")) << text.toStdString();
            // An empty ending marks the "close" case. There the wording is left open and the close
            // code 1008 must appear somewhere in the text; the error message case must end with
            // the service's own code and reason.
            const bool named = refusal.ending.isEmpty() ? text.contains("1008") : text.endsWith(refusal.ending);
            EXPECT_TRUE(named) << text.toStdString();
            peer.waitForScripts(1);
        }
    }
}

// Empty settings take the test's defaults; the dictations' extras (language, vocabulary) stay out.
TEST_F(ConnectionPeersTest, SpeechTestsConfigureTheirDefaults) {
    using Check = std::function<void(const test::PeerRequest&, const QList<WebSocketMessage>&)>;
    // Settings are applied after the row's credentials, and check runs once the script has ended,
    // on the request and the frames the peer recorded.
    struct Case {
        Provider provider;
        std::function<void()> settings;
        Check check;
    };
    const Case cases[] = {
        {Provider::Dashscope,
         [&] {
             store.setDashscopeModel("");
             store.setDashscopeVocabularyID("vocab-7");
         },
         [](const test::PeerRequest&, const QList<WebSocketMessage>& m) {
             // value(0) gives an empty message if no frame arrived, so the expectations fail
             // normally instead of reading past the end. The vocabulary ID is expected to be sent
             // even though the model setting is empty.
             const QJsonObject payload = test::jsonOf(m.value(0)).value("payload").toObject();
             const QJsonObject parameters = payload.value("parameters").toObject();
             EXPECT_EQ(payload.value("model").toString(), "fun-asr-realtime");
             EXPECT_EQ(parameters.value("vocabulary_id").toString(), "vocab-7");
             // Compared with a JSON value and not through toBool, so a string "true" would not
             // pass.
             EXPECT_EQ(parameters.value("semantic_punctuation_enabled"), QJsonValue(true));
             EXPECT_FALSE(parameters.contains("language_hints"));
         }},
        {Provider::Iflytek, [&] { store.setIflytekLang(""); },
         [](const test::PeerRequest& r, const QList<WebSocketMessage>&) {
             EXPECT_EQ(r.query().queryItemValue("lang"), "cn");
         }},
        {Provider::Deepgram, [&] { store.setDeepgramModel(""); },
         [](const test::PeerRequest& r, const QList<WebSocketMessage>&) {
             // Deepgram's options travel in the upgrade's query string, so there is no frame to
             // look at. The empty model setting becomes "nova-2".
             const QUrlQuery q = r.query();
             EXPECT_EQ(q.queryItemValue("model"), "nova-2");
             EXPECT_EQ(q.queryItemValue("sample_rate"), "16000");
             EXPECT_EQ(q.queryItemValue("channels"), "1");
             EXPECT_EQ(q.queryItemValue("interim_results"), "true");
             EXPECT_FALSE(q.hasQueryItem("language") || q.hasQueryItem("keywords"));
         }},
        {Provider::AssemblyAI, [&] { store.setAssemblyAIFormatTurns(false); },
         [](const test::PeerRequest& r, const QList<WebSocketMessage>&) {
             EXPECT_EQ(r.query().queryItemValue("format_turns"), "false");
             EXPECT_EQ(r.query().queryItemValue("sample_rate"), "16000");
         }},
    };
    // Kept in a variable because service below refers to an element of it.
    const std::vector<Service> all = services();
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        // The result is dereferenced without comparing it to end(), so each provider in cases must
        // also have a row in services().
        const Service& service =
            *std::find_if(all.begin(), all.end(), [&](const Service& s) { return s.provider == c.provider; });
        service.credentials(store);
        c.settings();
        test::ScriptedWebSocketPeer peer([&](test::PeerConnection& pc) {
            pc.accept();
            if (service.sendsOpening) pc.receive();
            // Sends text without looking at the message kind, unlike the handshake test above. A
            // case for Volcengine, whose acknowledgement is binary, would need that distinction
            // here.
            if (service.acknowledgement) pc.sendText(service.acknowledgement->data);
            pc.waitForClientClose();
        });
        pointAt(c.provider, peer.url());
        const QString ok = await([&](auto done) { tests.testSpeechConnection(c.provider, done); });
        EXPECT_TRUE(ok.startsWith("OK")) << ok.toStdString();
        ASSERT_TRUE(peer.waitForScripts(1));
        ASSERT_EQ(peer.requests().size(), 1u);
        c.check(peer.requests()[0], peer.received());
    }
}

TEST_F(ConnectionPeersTest, SpeechTestDefaultsAndTheSpeechmaticsEndpointSetting) {
    store.setCredential("speechmaticsAPIKey", "key");
    // Counts connections to the peer, so the second half can show that no further one was made.
    std::atomic<int> seen = 0;
    test::ScriptedWebSocketPeer peer([&](test::PeerConnection& c) {
        ++seen;
        c.accept();
        c.receive();
        c.sendText(R"({"message":"RecognitionStarted"})");
        c.waitForClientClose();
    });
    // A setting that is a URL wins over the built-in endpoint (and its override).
    store.setSpeechmaticsEndpoint(peer.url("/v2/custom").toString());
    // The empty language is expected to arrive as "en" in the start message.
    store.setSpeechmaticsLanguage("");
    EXPECT_TRUE(await([&](auto done) { tests.testSpeechmaticsASRConnection(done); }).startsWith("OK"));
    ASSERT_TRUE(peer.waitForScripts(1));
    EXPECT_EQ(peer.requests()[0].path(), "/v2/custom");
    const QJsonObject start = QJsonDocument::fromJson(peer.received().value(0).data).object();
    EXPECT_EQ(start.value("transcription_config").toObject().value("language").toString(), "en");
    EXPECT_EQ(start.value("transcription_config").toObject().value("operating_point").toString(), "enhanced");

    // Text that is not a URL fails the test; the built-in endpoint (here aimed at the peer) is not
    // asked in its place.
    store.setSpeechmaticsEndpoint("not a url");
    // Aimed at the same peer on purpose: if the test fell back to the built-in endpoint, it would
    // connect here and raise seen to 2.
    pointAt(Provider::Speechmatics, peer.url());
    const QString line = await([&](auto done) { tests.testSpeechmaticsASRConnection(done); });
    EXPECT_TRUE(line.startsWith("Failed")) << line.toStdString();
    EXPECT_TRUE(line.contains("Speechmatics Endpoint setting is not a wss:// or ws:// URL")) << line.toStdString();
    EXPECT_EQ(seen.load(), 1);
}

}  // namespace
}  // namespace tv
