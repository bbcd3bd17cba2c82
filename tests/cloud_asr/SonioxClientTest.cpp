/*
 * Drives the Soniox client through whole sessions against scripted local peers and checks both
 * directions: the frames it sends, and the events and final text it makes of the replies. A
 * session runs in a fixed order: start sends the configuration, audio chunks follow, an empty text
 * frame ends the audio, and finish yields the text. Other cases cover errors, early closes and a
 * cancel during the upgrade. A last test asks the backend factory for the remaining services and
 * for providers it does not serve.
 */
#include "cloud_asr/CloudBackendFactory.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/SonioxClient.h"
#include "cloud_asr/SpeechmaticsBackend.h"
#include "cloud_asr/TencentASRBackend.h"
#include "cloud_asr/VolcengineBackend.h"
#include "support/CloudSpeechHarness.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::PeerPlan;
using test::ScriptedWebSocketPeer;
using test::text;

// Starts from the built-in endpoint and replaces scheme, host and port, so the service's own path
// is still requested while the connection stays on this machine.
SonioxClient::Config configFor(const ScriptedWebSocketPeer& peer) {
    SonioxClient::Config c;
    c.apiKey = QStringLiteral("sx-key");
    c.endpoint = CloudEndpoints::soniox();
    c.endpoint.setScheme(QStringLiteral("ws"));
    c.endpoint.setHost(QStringLiteral("127.0.0.1"));
    c.endpoint.setPort(peer.port());
    c.model = QStringLiteral("stt-rt-preview");
    return c;
}

// Sorts events into one list per kind. Order is kept within a list but not between lists, so a
// test cannot tell from it whether a partial came before an error.
struct Events {
    QStringList partials, finals, serverErrors, transportErrors;
    void attach(StreamingClient& client) {
        client.onEvent = [this](const StreamingEvent& e) {
            switch (e.kind) {
            case StreamingEvent::Kind::Partial: partials.append(e.text); break;
            case StreamingEvent::Kind::Final: finals.append(e.text); break;
            case StreamingEvent::Kind::ServerError: serverErrors.append(e.code + ' ' + e.message); break;
            case StreamingEvent::Kind::TransportError: transportErrors.append(describe(e.error)); break;
            }
        };
    }
};

// Both conditions count: an empty binary frame is not the end of the audio.
bool isEndOfAudio(const WebSocketMessage& m) { return m.kind == WebSocketFrameKind::Text && m.data.isEmpty(); }

class SonioxClientTest : public testing::Test {
protected:
    // Set before a test makes its client; the deadlines are static and shared by the streaming
    // clients.
    void SetUp() override { StreamingClient::setDefaultTimeouts({2s, 500ms}); }
    void TearDown() override { StreamingClient::setDefaultTimeouts({}); }
};

TEST_F(SonioxClientTest, ConfigurationTokensAndTheEndOfAudio) {
    PeerPlan plan;
    // A token without is_final counts as not final, so "Hel" is shown as a partial and later
    // replaced.
    plan.afterOpening = {text(R"({"tokens":[{"text":"Hel"}]})")};
    plan.isEndOfAudio = isEndOfAudio;
    // Final tokens accumulate, while non-final ones last until the next message. "Hello" plus "
    // wor" shows "Hello wor"; then " world" becomes final and replaces " wor", giving "Hello
    // world". The array holding a bare 1 adds neither text nor a partial, and the finished message
    // repeats the full text.
    plan.afterEnd = {text(R"({"tokens":[{"text":"Hello","is_final":true},{"text":" wor","is_final":false}]})"),
                     text(R"({"tokens":[{"text":" world","is_final":true}]})"),
                     text(R"({"tokens":[1,{"text":"ignored"}]})"), text(R"({"tokens":[],"finished":true})")};
    // The peer keeps the connection open, so it is the finished message that completes the session
    // and not a close.
    plan.then = PeerPlan::Then::Wait;
    ScriptedWebSocketPeer peer(plan.script());
    auto client = std::make_shared<SonioxClient>();
    Events events;
    events.attach(*client);
    SonioxClient::Config config = configFor(peer);
    config.languageHints = {QStringLiteral("zh")};
    // The trailing line break would make an empty third term; the configuration is expected to
    // hold just two.
    config.context = QStringLiteral("Talvaron\nBeast\n");
    config.apiKey = QStringLiteral(" sx-key\r\n");  // pasted: trimmed in the header and the configuration
    ASSERT_TRUE(await(client->start(config)).ok());
    // 3200 bytes are 1600 samples of 16 bits, or 100 ms at 16 kHz.
    ASSERT_TRUE(await(client->sendAudioChunk(QByteArray(3200, 'a'), false)).ok());
    ASSERT_TRUE(await(client->sendAudioChunk(QByteArray(), true)).ok());
    ASSERT_TRUE(await(client->sendAudioChunk(QByteArray(), true)).ok());  // sends nothing more
    const auto out = await(client->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(*out.value, QStringLiteral("Hello world"));
    EXPECT_EQ(events.partials, (QStringList{"Hel", "Hello wor", "Hello world", "Hello world"}));
    EXPECT_EQ(events.finals, (QStringList{"Hello world"}));
    EXPECT_EQ(await(client->finish()).value, QStringLiteral("Hello world"));  // the same every time

    EXPECT_EQ(peer.requests().at(0).header("Authorization"), "Bearer sx-key");
    const auto frames = peer.received();
    // Configuration, one audio frame and one end frame: the repeated end of audio added nothing.
    ASSERT_EQ(frames.size(), 3);
    // The whole object is compared, so an additional or missing field fails the test too.
    EXPECT_EQ(test::jsonOf(frames[0]),
              (QJsonObject{{"api_key", "sx-key"},
                           {"model", "stt-rt-preview"},
                           {"audio_format", "pcm_s16le"},
                           {"sample_rate", 16000},
                           {"num_channels", 1},
                           {"enable_non_final_tokens", true},
                           {"enable_endpoint_detection", false},
                           {"enable_speaker_diarization", false},
                           {"language_hints", QJsonArray{"zh"}},
                           {"context", QJsonObject{{"terms", QJsonArray{"Talvaron", "Beast"}}}}}));
    EXPECT_EQ(frames[1].kind, WebSocketFrameKind::Binary);
    EXPECT_TRUE(isEndOfAudio(frames[2]));

    // Without hints or context the fields are left out altogether instead of being sent empty.
    SonioxClient::Config bare = config;
    bare.languageHints.clear();
    bare.context = QString();
    const QJsonObject json = QJsonDocument::fromJson(SonioxClient::buildConfigJSON(bare)).object();
    EXPECT_FALSE(json.contains("language_hints"));
    EXPECT_FALSE(json.contains("context"));
}

TEST_F(SonioxClientTest, SessionEndings) {
    struct Case {
        const char* name;
        PeerPlan plan;
        // False leaves the end of audio unsent, which decides whether a close by the server counts
        // as an error.
        bool sendsEnd;
        std::optional<QString> startError;
        std::optional<QString> finishError;
        QString finishText;
    };
    // The edit runs after the defaults are set, so a row states just what differs from a peer that
    // answers the configuration with no tokens.
    auto plan = [](auto edit) {
        PeerPlan p;
        p.afterOpening = {text(R"({"tokens":[]})")};
        p.isEndOfAudio = isEndOfAudio;
        edit(p);
        return p;
    };
    const std::vector<Case> cases{
        {"an error answering the configuration fails the session, its numeric code shown",
         plan([](PeerPlan& p) { p.afterOpening = {text(R"({"error_code":401,"error_message":"Invalid API key."})")}; }),
         true, std::nullopt, QStringLiteral("Soniox 401: Invalid API key."), {}},
        {"an error frame's tokens never reach the text",
         plan([](PeerPlan& p) {
             // The token is final and still must not be returned, because the frame is an error.
             // With no error_code present, the code is shown as "unknown".
             p.afterFirstAudio = {text(R"({"error_message":"overload","tokens":[{"text":"x","is_final":true}]})")};
         }),
         true, std::nullopt, QStringLiteral("Soniox unknown: overload"), {}},
        {"a close after the end of audio keeps the non-final text",
         plan([](PeerPlan& p) { p.afterEnd = {text(R"({"tokens":[{"text":"A","is_final":true},{"text":"b"}]})")}; }),
         true, std::nullopt, std::nullopt, QStringLiteral("Ab")},
        {"a close with only non-final text before the end fails",
         plan([](PeerPlan& p) {
             p.afterFirstAudio = {text(R"({"tokens":[{"text":"b"}]})")};
             // Treats whatever message is tested as the end, so the peer closes while the client
             // still has audio to send. Even the normal close code 1000 is then an error.
             p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
         }),
         false, std::nullopt,
         QStringLiteral("Soniox protocol error: The server closed the connection (code 1000)."), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWebSocketPeer peer(c.plan.script());
        auto client = std::make_shared<SonioxClient>();
        Events events;
        events.attach(*client);
        // Start does not wait for the answer to the configuration: the row with error 401 starts
        // without an error and fails at finish.
        const auto start = await(client->start(configFor(peer)));
        ASSERT_TRUE(start.finished);
        EXPECT_EQ(start.error, c.startError);
        if (!start.error) {
            await(client->sendAudioChunk(QByteArray(3200, 'a'), false));
            // Lets the peer's reply or close arrive before the end of audio goes out; the rows
            // that fail during the audio depend on that order.
            QTest::qWait(50);
            if (c.sendsEnd) await(client->sendAudioChunk(QByteArray(), true));
        }
        const auto out = await(client->finish());
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, c.finishError);
        if (!c.finishError) {
            EXPECT_EQ(*out.value, c.finishText);
        }
    }
    // No key: no connection at all.
    auto client = std::make_shared<SonioxClient>();
    EXPECT_EQ(await(client->start(SonioxClient::Config{})).error, QStringLiteral("Soniox API key is missing or invalid."));
    // cancel() while the start waits for the upgrade, and a finish after it: the close was ours.
    ScriptedWebSocketPeer stalling([](test::PeerConnection&) { std::this_thread::sleep_for(300ms); });
    client = std::make_shared<SonioxClient>();
    // Not awaited here, because the cancel has to come while the start is still under way.
    auto start = client->start(configFor(stalling));
    QTest::qWait(50);
    client->cancel();
    EXPECT_EQ(await(start).error, QStringLiteral("Soniox connection closed unexpectedly."));
    // A cancelled client stays closed: finish and further audio get the same error as the
    // interrupted start.
    EXPECT_EQ(await(client->finish()).error, QStringLiteral("Soniox connection closed unexpectedly."));
    EXPECT_EQ(await(client->sendAudioChunk("x", false)).error, QStringLiteral("Soniox connection closed unexpectedly."));
}

TEST(CloudBackendFactory, MakesTheServicesBuiltHere) {
    EXPECT_TRUE(std::dynamic_pointer_cast<SpeechmaticsBackend>(
        makeCloudASRBackend(Provider::Speechmatics, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<TencentASRBackend>(
        makeCloudASRBackend(Provider::Tencent, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<VolcengineBackend>(
        makeCloudASRBackend(Provider::Volcengine, VolcengineMode::Polished, nullptr)));
    // For these providers the factory returns null, so callers have to check the result before
    // using it.
    for (Provider p : {Provider::LocalWhisper, Provider::OpenAICompat, Provider::Doubao})
        EXPECT_FALSE(makeCloudASRBackend(p, VolcengineMode::Faithful, nullptr)) << rawValue(p).toStdString();
}

}  // namespace
}  // namespace tv
