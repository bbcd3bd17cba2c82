// What leaves for a speech service's host: where the endpoint overrides point, the keys in the
// upgrade, and an upgrade answered with a redirect.
#include "cloud_asr/AssemblyAIClient.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DashScopeClient.h"
#include "cloud_asr/DeepgramClient.h"
#include "cloud_asr/IflytekClient.h"
#include "cloud_asr/SonioxClient.h"
#include "cloud_asr/SpeechmaticsClient.h"
#include "cloud_asr/TencentASRClient.h"
#include "cloud_asr/VolcengineClient.h"
#include "support/CloudSpeechHarness.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::ScopedEnvironment;
using test::ScriptedWebSocketPeer;

TEST(EndpointOverrides, WsOnlyToALoopbackHostAndEveryOneNamedInTheLog) {
    const QUrl builtIn = CloudEndpoints::assemblyAI();
    struct Case {
        const char* value;
        QString expected;  // empty: the built-in endpoint stays
        // A fragment searched for in the log line, so the text around it is not pinned by these
        // rows.
        QString logged;
    };
    const std::vector<Case> cases{
        {"ws://127.0.0.1:4567/x?y=1", "ws://127.0.0.1:4567/v3/ws",
         "TALVARON_ENDPOINT_ASSEMBLYAI -> ws://127.0.0.1:4567"},
        {"ws://127.8.9.10:80", "ws://127.8.9.10:80/v3/ws", "-> ws://127.8.9.10:80"},
        {"WS://LocalHost:99", "ws://localhost:99/v3/ws", "-> ws://localhost:99"},
        {"ws://[::1]:99", "ws://[::1]:99/v3/ws", "-> ws://[::1]:99"},
        {"wss://speech.example.net:8443", "wss://speech.example.net:8443/v3/ws",
         "-> wss://speech.example.net:8443"},
        {"ws://speech.example.net:8080",
         {},
         "ignored: TALVARON_ENDPOINT_ASSEMBLYAI (ws://speech.example.net:8080: ws:// only to a loopback "
         "host)"},
        {"ws://127.0.0.1.example.net", {}, "ws:// only to a loopback host"},
        {"ws://10.0.0.5:1", {}, "ws:// only to a loopback host"},
        {"http://127.0.0.1:1",
         {},
         "ignored: TALVARON_ENDPOINT_ASSEMBLYAI (not a ws:// or wss:// URL with a host)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Scoped to one pass of the loop: the empty log line expected further down depends on the
        // variable being gone again.
        ScopedEnvironment env(CloudEndpoints::overrideVariable(Provider::AssemblyAI),
                              QString::fromLatin1(c.value));
        EXPECT_EQ(CloudEndpoints::withOverride(Provider::AssemblyAI, builtIn),
                  c.expected.isEmpty() ? builtIn : QUrl(c.expected));
        EXPECT_TRUE(CloudEndpoints::overridesLogLine().contains(c.logged))
            << CloudEndpoints::overridesLogLine().toStdString();
    }

    // With no override set the result is an empty string, not a heading with nothing after it.
    EXPECT_EQ(CloudEndpoints::overridesLogLine(), QString());
    // Two overrides at once, one accepted and one ignored, share a single line joined by "; ". The
    // trailing slash of each value is left out of the log.
    ScopedEnvironment deepgram(CloudEndpoints::overrideVariable(Provider::Deepgram),
                               QStringLiteral("ws://127.0.0.1:1/"));
    ScopedEnvironment soniox(CloudEndpoints::overrideVariable(Provider::Soniox),
                             QStringLiteral("ws://198.51.100.7/"));
    EXPECT_EQ(CloudEndpoints::overridesLogLine(),
              QStringLiteral(
                  "Speech endpoint overrides in effect: TALVARON_ENDPOINT_DEEPGRAM -> ws://127.0.0.1:1; "
                  "ignored: TALVARON_ENDPOINT_SONIOX (ws://198.51.100.7: ws:// only to a loopback host)"));
}

// Starts a client of that service whose Config `fill` completes, pointed at `url`, and waits for
// the start while the client lives.
using Starter = std::function<test::Awaited<void>(const QUrl&)>;
// Client cannot be deduced from a lambda argument, so callers name it, as in
// starter<SonioxClient>(...). That also fixes the Config type which the generic `auto&` lambdas
// receive.
template <class Client>
Starter starter(std::function<void(typename Client::Config&)> fill) {
    // `fill` is copied because the returned function outlives this call. The copy still holds
    // whatever references the caller's lambda captured, so those variables must live until the
    // last start.
    return [fill](const QUrl& url) {
        typename Client::Config config;
        config.endpoint = url;
        fill(config);
        auto client = std::make_shared<Client>();
        return await(client->start(config), 2000);
    };
}

TEST(UpgradeCredentials, AControlCharacterInsideIsRefusedBeforeAnythingIsSent) {
    StreamingClient::setDefaultTimeouts({2s, 500ms});
    // This peer would accept the upgrade, so a client that did connect shows up in the connection
    // count instead of failing for some other reason.
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        c.waitForClientClose();
    });
    // The line break sits inside the key, where trimming cannot remove it. In a header, CR LF
    // would end the line and turn the rest into a second header, X-Injected.
    const QString bad = QStringLiteral("good\r\nX-Injected: yes");
    const QString good = QStringLiteral("good");
    struct Case {
        QString error;
        Starter start;
    };
    const std::vector<Case> cases{
        {"Soniox API key", starter<SonioxClient>([&](auto& c) { c.apiKey = bad; })},
        {"AssemblyAI API key", starter<AssemblyAIClient>([&](auto& c) { c.apiKey = bad; })},
        {"Deepgram API key", starter<DeepgramClient>([&](auto& c) { c.apiKey = bad; })},
        {"DashScope API key", starter<DashScopeClient>([&](auto& c) { c.apiKey = bad; })},
        {"Speechmatics API key",
         starter<SpeechmaticsClient>([&](auto& c) { c.apiKey = QStringLiteral("a\nb"); })},
        {"Volcengine App ID", starter<VolcengineClient>([&](auto& c) {
             // One field is bad and the other good, so the error has to name the field that is
             // really at fault.
             c.appID = bad;
             c.accessToken = good;
         })},
        {"Volcengine Access Key", starter<VolcengineClient>([&](auto& c) {
             c.appID = good;
             // The hex escape ends at "k", which is no hex digit, so the value is "to", DEL,
             // "ken". DEL lies outside the range below 0x20 and needs its own check.
             c.accessToken = QStringLiteral("to\x7fken");
         })},
        {"Tencent AppID", starter<TencentASRClient>([&](auto& c) {
             c.appID = bad;
             c.secretID = c.secretKey = good;
         })},
        {"Tencent SecretId", starter<TencentASRClient>([&](auto& c) {
             c.secretID = bad;
             c.appID = c.secretKey = good;
         })},
        {"Tencent SecretKey", starter<TencentASRClient>([&](auto& c) {
             c.secretKey = bad;
             c.appID = c.secretID = good;
         })},
        {"iFlytek APPID", starter<IflytekClient>([&](auto& c) {
             c.appID = bad;
             c.apiKey = good;
         })},
        {"iFlytek APIKey", starter<IflytekClient>([&](auto& c) {
             c.appID = good;
             // U+2028 is the Unicode line separator, not an ASCII control character. Trimming may
             // take the leading one, but the one between the two words remains and must cause the
             // refusal.
             c.apiKey = QString(QChar(0x2028)) + good + QChar(0x2028) + good;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        EXPECT_EQ(
            c.start(peer.url()).error,
            c.error + QStringLiteral(" contains a line break or another control character. Enter it again in "
                                     "Preferences."));
    }
    // Blanks only: nothing is left to send.
    EXPECT_EQ(starter<DeepgramClient>([](auto& c) { c.apiKey = QStringLiteral(" \t "); })(peer.url()).error,
              QStringLiteral("Deepgram API key is missing or invalid."));
    // Counted after the blank key as well: none of these starts got as far as opening a
    // connection.
    EXPECT_EQ(peer.connectionCount(), 0);
    // The deadlines are a static setting and would otherwise carry over into tests run later in
    // the same process.
    StreamingClient::setDefaultTimeouts({});
}

// Following the redirect would carry the key in the upgrade to a host the settings did not name.
// The target is a live peer that would accept, so a followed redirect would show as a successful
// start and a connection counted there.
TEST(UpgradeRedirect, IsARefusalAndNeverFollowed) {
    ScriptedWebSocketPeer elsewhere([](test::PeerConnection& c) {
        c.accept();
        c.waitForClientClose();
    });
    const QByteArray location = elsewhere.url().toString().toUtf8();
    ScriptedWebSocketPeer redirecting([location](test::PeerConnection& c) {
        // HTTP 307 asks the client to repeat the same request at Location, which makes it the
        // redirect most easily followed unnoticed.
        c.refuse(307, {{"Location", location}});
    });
    const auto start = starter<AssemblyAIClient>([](auto& c) { c.apiKey = QStringLiteral("aai-key"); })(
        redirecting.url(QStringLiteral("/v3/ws")));
    EXPECT_EQ(
        start.error,
        QStringLiteral("AssemblyAI protocol error: The server refused the WebSocket connection. (HTTP 307)"));
    // Exactly one connection also shows that the refused upgrade is not tried a second time.
    EXPECT_EQ(redirecting.connectionCount(), 1);
    EXPECT_EQ(elsewhere.connectionCount(), 0);
}

}  // namespace
}  // namespace tv
