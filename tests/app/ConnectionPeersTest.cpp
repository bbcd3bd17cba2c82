// The connection tests against loopback peers: the chat-completions server for the two LLM
// tests, a scripted WebSocket peer for each speech service's handshake.
#include "app/ConnectionTests.h"

#include "app/AwaitText.h"
#include "cloud_asr/StreamingClient.h"
#include "cloud_asr/VolcFrame.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesFixture.h"
#include "refinement/Polishers.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedWebSocketPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>

namespace tv {
namespace {

using namespace std::chrono_literals;
const QString kDot = QString::fromUtf8(" · ");

QByteArray completion(const QString& content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}}}}}).toJson();
}

QString await(const std::function<void(ConnectionTests::Completion)>& start) {
    return test::awaitText([&](std::function<void(const QString&)> done) { start(std::move(done)); });
}

class ConnectionPeersTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        registerPolishers();
        StreamingClient::setDefaultTimeouts({5s, 1s});
    }
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        for (const QByteArray& v : setVariables) qunsetenv(v.constData());
        PreferencesFixture::TearDown();
    }
    void pointAt(Provider provider, const QUrl& url) {
        const QByteArray name = ("TALVARON_ENDPOINT_" + rawValue(provider).toUpper()).toLatin1();
        qputenv(name.constData(), url.toString().toUtf8());
        setVariables.append(name);
    }

    ConnectionTests tests{ConnectionTests::standardFactories(
                              [](Provider p) {
                                  return LLMCatalog::makePolisher(LLMSelection::fixed(p), std::nullopt,
                                                                  PreferencesStore::shared().disableReasoningDuringPolish());
                              }),
                          store};
    QList<QByteArray> setVariables;
};

TEST_F(ConnectionPeersTest, EndpointTestPolishesTheSentenceOnTheServer) {
    test::LoopbackHttpServer server;
    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::json(200, completion(QString(200, u'x'))));
    const OpenAICompatEndpoint endpoint{QUuid::createUuid(), "Local", server.baseUrl() + "/v1", "sk-test", "gpt-4o"};

    const QString ok = await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); });
    ASSERT_TRUE(ok.startsWith("OK" + kDot)) << ok.toStdString();
    EXPECT_TRUE(ok.endsWith(kDot + QString(60, u'x'))) << ok.toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), "gpt-4o");
    EXPECT_TRUE(request.body.contains("This this is a test um sentence."));

    server.setReply("/v1/chat/completions", test::ScriptedHttpReply::json(401, R"({"error":"bad key"})"));
    const QString failed = await([&](auto done) { tests.testOpenAICompatEndpoint(endpoint, done); });
    EXPECT_TRUE(failed.startsWith("Failed after ")) << failed.toStdString();
    EXPECT_TRUE(failed.contains(": OpenAI HTTP 401: ")) << failed.toStdString();
}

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
    Provider provider;
    std::function<void(PreferencesStore&)> credentials;
    QString path;
    std::function<void(test::PeerConnection&)> acknowledge;
    std::function<void(test::PeerConnection&)> refuseInFirstFrame;  // empty: the service has none
};

QByteArray volcResponse(const QByteArray& json) {
    return VolcFrame::encodeFrame(VolcFrame::MessageType::FullServerResponse, 0, VolcFrame::Serialization::Json,
                                  VolcFrame::Compression::Gzip, json);
}

std::vector<Service> services() {
    return {
        {Provider::Volcengine,
         [](PreferencesStore& s) {
             s.setVolcengineAppID("app");
             s.setCredential("volcengineAccessToken", "token");
             // The test takes the streaming endpoint whatever the dictations use.
             s.setVolcengineMode(VolcengineMode::Polished);
         },
         "/api/v3/sauc/bigmodel_async",
         [](test::PeerConnection& c) {
             c.receive();
             c.sendBinary(volcResponse(R"({"result":{"text":""}})"));
         },
         {}},
        {Provider::Soniox, [](PreferencesStore& s) { s.setCredential("sonioxAPIKey", "key"); },
         "/transcribe-websocket",
         [](test::PeerConnection& c) {
             c.receive();
             c.sendText(R"({"tokens":[]})");
         },
         [](test::PeerConnection& c) {
             c.receive();
             c.sendText(R"({"error_code":401,"error_message":"Invalid API key."})");
         }},
        {Provider::Tencent,
         [](PreferencesStore& s) {
             s.setTencentAppID("1250000000");
             s.setCredential("tencentSecretID", "sid");
             s.setCredential("tencentSecretKey", "skey");
         },
         "",
         [](test::PeerConnection& c) { c.sendText(R"({"code":0,"message":"success","voice_id":"v"})"); },
         [](test::PeerConnection& c) { c.sendText(R"({"code":4002,"message":"signature failed","voice_id":"v"})"); }},
        {Provider::Speechmatics, [](PreferencesStore& s) { s.setCredential("speechmaticsAPIKey", "key"); }, "/v2",
         [](test::PeerConnection& c) {
             c.receive();
             c.sendText(R"({"message":"RecognitionStarted","id":"r1"})");
         },
         {}},
    };
}

TEST_F(ConnectionPeersTest, SpeechTestsAcceptedRefusedAndClosedWithGoingAway) {
    for (const Service& service : services()) {
        SCOPED_TRACE(rawValue(service.provider).toStdString());
        service.credentials(store);
        std::atomic<int> closeCode = 0;
        test::ScriptedWebSocketPeer peer([&](test::PeerConnection& c) {
            c.accept();
            service.acknowledge(c);
            if (c.waitForClientClose()) closeCode = c.clientCloseCode();
        });
        pointAt(service.provider, peer.url());
        const QString ok = await([&](auto done) { tests.testSpeechConnection(service.provider, done); });
        EXPECT_TRUE(ok.startsWith("OK" + kDot)) << ok.toStdString();
        EXPECT_TRUE(ok.endsWith(kDot + "handshake succeeded.")) << ok.toStdString();
        ASSERT_TRUE(peer.waitForScripts(1));
        EXPECT_EQ(closeCode, 1001);
        ASSERT_EQ(peer.requests().size(), 1u);
        if (!service.path.isEmpty()) {
            EXPECT_EQ(peer.requests()[0].path(), service.path);
        }
        // No audio went out: only text frames or the opening request.
        for (const auto& m : peer.received()) EXPECT_LT(m.data.size(), 4096);

        test::ScriptedWebSocketPeer refusing([](test::PeerConnection& c) { c.refuse(401, {}, "unauthorized"); });
        pointAt(service.provider, refusing.url());
        const QString refused = await([&](auto done) { tests.testSpeechConnection(service.provider, done); });
        EXPECT_TRUE(refused.startsWith("Failed after ")) << refused.toStdString();
        EXPECT_TRUE(refused.contains("401")) << refused.toStdString();

        if (service.refuseInFirstFrame) {
            test::ScriptedWebSocketPeer firstFrame([&](test::PeerConnection& c) {
                c.accept();
                service.refuseInFirstFrame(c);
                c.waitForClientClose(2s);
            });
            pointAt(service.provider, firstFrame.url());
            const QString text = await([&](auto done) { tests.testSpeechConnection(service.provider, done); });
            EXPECT_TRUE(text.startsWith("Failed after ")) << text.toStdString();
        }
    }
}

TEST_F(ConnectionPeersTest, SpeechTestDefaultsAndTheSpeechmaticsEndpointSetting) {
    store.setCredential("speechmaticsAPIKey", "key");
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
    store.setSpeechmaticsLanguage("");
    EXPECT_TRUE(await([&](auto done) { tests.testSpeechmaticsASRConnection(done); }).startsWith("OK"));
    ASSERT_TRUE(peer.waitForScripts(1));
    EXPECT_EQ(peer.requests()[0].path(), "/v2/custom");
    const QJsonObject start = QJsonDocument::fromJson(peer.received().value(0).data).object();
    EXPECT_EQ(start.value("transcription_config").toObject().value("language").toString(), "en");
    EXPECT_EQ(start.value("transcription_config").toObject().value("operating_point").toString(), "enhanced");

    // Text that is not a URL falls back to the built-in endpoint, here aimed at the peer.
    store.setSpeechmaticsEndpoint("not a url");
    pointAt(Provider::Speechmatics, peer.url());
    EXPECT_TRUE(await([&](auto done) { tests.testSpeechmaticsASRConnection(done); }).startsWith("OK"));
    ASSERT_TRUE(peer.waitForScripts(2));
    EXPECT_EQ(peer.requests()[1].path(), "/v2");
}

}  // namespace
}  // namespace tv
