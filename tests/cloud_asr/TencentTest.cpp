/*
 * Checks how the Tencent client signs its URL, chooses an engine and runs a dictation. The signing
 * tests call static functions with a fixed time, nonce and voice ID, so their results can be
 * compared with known strings. The session tests run the real backend against a scripted peer: a
 * fixture stores the settings and credentials, backendFor points the environment override at the
 * peer, and a plan says what the peer answers and when. This service takes no opening frame; its
 * first message accepts or refuses the session, audio follows at a limited pace, and a JSON end
 * message closes it.
 */
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/TencentASRBackend.h"
#include "config/PreferencesFixture.h"
#include "support/CloudSpeechHarness.h"

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::PeerPlan;
using test::ScriptedWebSocketPeer;
using test::text;

// Fixed values, so that the signature can be repeated. The space in the hot-word ID is there to
// tell the raw value, which is signed, from the encoded one, which goes into the URL.
TencentASRClient::Config fixedConfig() {
    TencentASRClient::Config c;
    c.appID = QStringLiteral("1259228442");
    c.secretID = QStringLiteral("AKIDexample");
    c.secretKey = QStringLiteral("secret16");
    c.engineModel = QStringLiteral("16k_zh");
    c.hotwordID = QStringLiteral("hot words");
    c.endpoint = QUrl(QStringLiteral("ws://127.0.0.1:4321"));
    return c;
}

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);  // .999 s: the second below
const QString kVoice = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// The signature covers the plain values in order of name, while the URL carries the same values
// percent-encoded. Mixing up the two would give a signature that does not match what the other
// side works out from the decoded query.
TEST(TencentSigner, SignsTheRawSortedValuesAndEncodesEveryValueInTheURL) {
    const TencentASRClient::Config c = fixedConfig();
    // The text starts with the host, without a scheme. 1700000000999 ms is cut down to 1700000000
    // s and not rounded up, and expired is one day later: 1700000000 + 86400 = 1700086400.
    EXPECT_EQ(TencentASRClient::stringToSign(c, kNow, 123456, kVoice),
              QStringLiteral("asr.cloud.tencent.com/asr/v2/1259228442?engine_model_type=16k_zh&expired=1700086400"
                             "&hotword_id=hot words&nonce=123456&secretid=AKIDexample&timestamp=1700000000"
                             "&voice_format=1&voice_id=6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // Computed independently (HMAC-SHA1, Base64) for this key and text: "+" and "/" included.
    const QString signature = TencentASRClient::signature(c, kNow, 123456, kVoice);
    EXPECT_EQ(signature, QStringLiteral("N6jiO4nnzy6cW2/FQ+5exI94iiw="));

    // Scheme and port come from the endpoint in the config; the path is built from the app ID.
    const QUrl url = TencentASRClient::buildSignedURL(c, kNow, 123456, kVoice);
    EXPECT_EQ(url.scheme(), QStringLiteral("ws"));
    EXPECT_EQ(url.port(), 4321);
    EXPECT_EQ(url.path(), QStringLiteral("/asr/v2/1259228442"));
    // Read fully encoded, so that the escapes stay visible: "/" must be %2F, "+" must be %2B and
    // "=" must be %3D. A bare "+" in a query is often decoded as a space, which would spoil the
    // signature.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    EXPECT_TRUE(query.startsWith("signature=N6jiO4nnzy6cW2%2FFQ%2B5exI94iiw%3D&engine_model_type=16k_zh&"))
        << query.toStdString();
    EXPECT_TRUE(query.contains("&hotword_id=hot%20words&")) << query.toStdString();

    // Under an override the host of the URL changes, not the one signed.
    TencentASRClient::Config elsewhere = c;
    elsewhere.endpoint = QUrl(QStringLiteral("wss://example.test:9443"));
    EXPECT_EQ(TencentASRClient::signature(elsewhere, kNow, 123456, kVoice), signature);
    EXPECT_EQ(TencentASRClient::buildSignedURL(elsewhere, kNow, 123456, kVoice).host(), QStringLiteral("example.test"));
    // Without a hot-word list the item is absent from both.
    elsewhere.hotwordID.clear();
    EXPECT_FALSE(TencentASRClient::stringToSign(elsewhere, kNow, 123456, kVoice).contains(QLatin1String("hotword")));
    EXPECT_FALSE(TencentASRClient::buildSignedURL(elsewhere, kNow, 123456, kVoice).toString().contains("hotword"));

    // The nonce is random, so its range is sampled: six digits, both bounds included.
    for (int i = 0; i < 200; ++i) {
        const int nonce = TencentASRClient::randomNonce();
        ASSERT_GE(nonce, 100000);
        ASSERT_LE(nonce, 999999);
    }
}

TEST(TencentRules, EngineModel) {
    struct Case {
        std::optional<QString> preferred;
        QString override, expected;
    };
    // Case does not matter, but the code must match as a whole: "EN" gives the English engine,
    // while "en-US" falls back to 16k_zh like "auto", a missing preference or an empty one. An
    // override is passed on untouched, its blanks included.
    for (const Case& c : std::vector<Case>{{QStringLiteral("EN"), {}, "16k_en"},
                                           {QStringLiteral("ja"), {}, "16k_ja"},
                                           {QStringLiteral("ko"), {}, "16k_ko"},
                                           {QStringLiteral("en-US"), {}, "16k_zh"},
                                           {QStringLiteral("auto"), {}, "16k_zh"},
                                           {std::nullopt, {}, "16k_zh"},
                                           {QString(), {}, "16k_zh"},
                                           {QStringLiteral("en"), QStringLiteral(" 16k_yue "), " 16k_yue "}})
        EXPECT_EQ(TencentASRBackend::engineModel(c.preferred, c.override), c.expected);
}

// Builds a result frame by joining strings, so text must hold no quotes or backslashes. The last
// flag adds "final":1 to the outer object, beside "result" and not inside it.
QByteArray result(const char* text, int slice, bool last = false) {
    QByteArray out = QByteArray(R"({"code":0,"message":"success","result":{"voice_text_str":")") + text +
                     R"(","slice_type":)" + QByteArray::number(slice) + "}";
    if (last) out += R"(,"final":1)";
    return out + "}";
}

// Compares the exact bytes, so a change in spacing or an added field would no longer count as the
// end.
bool isEnd(const WebSocketMessage& m) { return m.kind == WebSocketFrameKind::Text && m.data == R"({"type":"end"})"; }

class TencentTest : public test::PreferencesFixture {
protected:
    // Stores everything a start needs. The app ID and the hot-word ID are settings, the two
    // secrets are credentials. MissingCredentialsOpenNothing calls this again by hand to get back
    // to a complete set.
    void SetUp() override {
        PreferencesFixture::SetUp();
        store.setTencentAppID(QStringLiteral("1259228442"));
        store.setTencentHotwordID(QStringLiteral("hot words"));
        store.setCredential(QStringLiteral("tencentSecretID"), QStringLiteral("AKIDexample"));
        store.setCredential(QStringLiteral("tencentSecretKey"), QStringLiteral("secret16"));
        StreamingClient::setDefaultTimeouts({2s, 500ms});
    }
    // Puts the static default timeouts back, so that the short ones do not leak into other tests.
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        PreferencesFixture::TearDown();
    }
    // Calling it again for another peer destroys the old override before the new one is set, so
    // the table tests can use it once per case.
    std::shared_ptr<TencentASRBackend> backendFor(const ScriptedWebSocketPeer& peer) {
        env_.emplace(CloudEndpoints::overrideVariable(Provider::Tencent), peer.url().toString());
        auto backend = std::make_shared<TencentASRBackend>();
        callbacks.attach(*backend);
        return backend;
    }
    test::BackendCallbacks callbacks;
    std::optional<test::ScopedEnvironment> env_;
};

TEST_F(TencentTest, DictationIsSignedPacedAndJoinsSentences) {
    PeerPlan plan;
    // The client sends nothing after the upgrade, so a peer that waited for an opening frame would
    // hold up the start.
    plan.readsOpening = false;
    plan.afterOpening = {text(R"({"code":0,"message":"success","voice_id":"x"})")};
    plan.isEndOfAudio = isEnd;
    // A frame replaces the sentence in progress until slice type 2 completes it: "A", "AB" and
    // "ABC" give way to "ABC.". The next frame then starts a new sentence, "D", which is joined to
    // the finished one. "D" gets no closing frame of its own, yet it must be in the result.
    plan.afterEnd = {text(result("A", 0)), text(result("AB", 1)), text(result("ABC", 1)), text(result("ABC.", 2)),
                     text(result("D", 0)), text(R"({"code":0,"final":1})")};
    ScriptedWebSocketPeer peer(plan.script());
    auto backend = backendFor(peer);
    // 16000 samples are 32000 bytes, ten packets of 3200 with nothing left over.
    const std::vector<float> samples = test::rampSamples(16000);  // 10 packets, all backlog
    backend->pushSamples(samples);
    QElapsedTimer clock;
    clock.start();
    auto start = backend->start(QStringLiteral("en"));
    ASSERT_TRUE(await(start).ok()) << await(start).error.value_or("").toStdString();
    auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("ABC.D"));
    EXPECT_EQ(callbacks.partials, (QStringList{"A", "AB", "ABC", "ABC.", "ABC.D"}));
    // Ten packets, at least 40 ms apart: the service refuses audio much faster than real time.
    EXPECT_GE(clock.elapsed(), 9 * 40);

    const auto frames = peer.received();
    // Ten audio packets and the end message, with no opening frame before them.
    ASSERT_EQ(frames.size(), 11);
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(samples));
    EXPECT_TRUE(isEnd(frames.last()));

    // The peer checks the signature as the service does: from the decoded values.
    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.path(), QStringLiteral("/asr/v2/1259228442"));
    const QUrlQuery q = request.query();
    EXPECT_EQ(q.queryItems(QUrl::FullyDecoded).first().first, QStringLiteral("signature"));
    EXPECT_EQ(q.queryItemValue("hotword_id", QUrl::FullyDecoded), QStringLiteral("hot words"));
    EXPECT_EQ(q.queryItemValue("engine_model_type", QUrl::FullyDecoded), QStringLiteral("16k_en"));
    // Collects the pairs in the order they were sent, leaving out the signature, which cannot
    // cover itself. The check below thus also requires the URL to keep the order that was signed.
    QStringList signedPairs;
    for (const auto& [name, value] : q.queryItems(QUrl::FullyDecoded))
        if (name != QLatin1String("signature")) signedPairs.append(name + '=' + value);
    // The service's own host is signed although the request went to the local peer.
    const QByteArray text = "asr.cloud.tencent.com/asr/v2/1259228442?" + signedPairs.join('&').toUtf8();
    const QByteArray expected = QMessageAuthenticationCode::hash(text, "secret16", QCryptographicHash::Sha1).toBase64();
    EXPECT_EQ(q.queryItemValue("signature", QUrl::FullyDecoded).toLatin1(), expected);
    EXPECT_EQ(q.queryItemValue("expired", QUrl::FullyDecoded).toLongLong(),
              q.queryItemValue("timestamp", QUrl::FullyDecoded).toLongLong() + 86400);
    // 36 characters is a UUID written with hyphens and without braces; braces would make it 38.
    EXPECT_EQ(q.queryItemValue("voice_id", QUrl::FullyDecoded).size(), 36);
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(TencentTest, SessionEndings) {
    struct Case {
        const char* name;
        PeerPlan plan;
        std::optional<QString> startError;
        std::optional<QString> finishError;
        QString finishText;
        QStringList errors;
    };
    // Starts from a peer that accepts the session and waits for the end message; each case changes
    // only what it is about.
    auto plan = [](auto edit) {
        PeerPlan p;
        p.readsOpening = false;
        // The code alone is enough to accept the session.
        p.afterOpening = {text(R"({"code":0})")};
        p.isEndOfAudio = isEnd;
        edit(p);
        return p;
    };
    // Errors the peer causes reach onError; a final frame that does not come in time is told by
    // finish alone. A close counts as an error before the end message and as a normal ending after
    // it, even when the last sentence was still open, as with "Half".
    const std::vector<Case> cases{
        {"a failed check in the first frame fails the start",
         plan([](PeerPlan& p) { p.afterOpening = {text(R"({"code":4002,"message":"signature verification failed"})")}; }),
         QStringLiteral("Tencent 4002: signature verification failed"), QStringLiteral("No active Tencent session."), {},
         {QStringLiteral("Tencent server error 4002: signature verification failed")}},
        {"a code given as text is an error too",
         plan([](PeerPlan& p) { p.afterFirstAudio = {text(R"({"code":"4000"})")}; }), std::nullopt,
         QStringLiteral("Tencent 4000: Tencent error"), {}, {QStringLiteral("Tencent server error 4000: Tencent error")}},
        {"a closed connection after a complete sentence, before the end, is an error",
         plan([](PeerPlan& p) {
             p.afterFirstAudio = {text(result("Done.", 2))};
             // Takes any frame for the end, so the peer closes without waiting for the real end
             // message.
             p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
             p.closeCode = 4008;
             p.closeReason = "client idle";
         }),
         std::nullopt,
         QStringLiteral("Tencent protocol error: The server closed the connection (code 4008: client idle)."),
         {},
         {QStringLiteral("Tencent protocol error: The server closed the connection (code 4008: client idle).")}},
        {"a close after the end message ends with the text",
         plan([](PeerPlan& p) { p.afterEnd = {text(result("Half", 0))}; }), std::nullopt, std::nullopt,
         QStringLiteral("Half"), {}},
        {"no final frame in time", plan([](PeerPlan& p) { p.then = PeerPlan::Then::Wait; }), std::nullopt,
         QStringLiteral("Tencent did not send its final result in time."), {}, {}},
        {"frames that are not JSON objects change nothing",
         plan([](PeerPlan& p) {
             // The array and the bare word must be passed over. The frame with code 0 comes as
             // binary here, and the start still has to succeed.
             p.afterOpening = {text("[0]"), text("garbage"), test::binary(R"({"code":0})")};
             // The last sentence and the final flag arrive in one frame, so the text must be taken
             // in before the session ends.
             p.afterEnd = {text(result("ok", 2, true))};
         }),
         std::nullopt, std::nullopt, QStringLiteral("ok"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = {};
        ScriptedWebSocketPeer peer(c.plan.script());
        auto backend = backendFor(peer);
        const auto start = await(backend->start(std::nullopt));
        ASSERT_TRUE(start.finished);
        EXPECT_EQ(start.error, c.startError);
        // 2000 samples make one full packet of 1600 and a rest of 400, so the peer sees audio
        // before finish is called.
        backend->pushSamples(test::rampSamples(2000));
        // What the peer does before the end of audio reaches onError first; a busy machine
        // may take longer than any fixed pause to bring it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return callbacks.errors.size() >= c.errors.size(); }, 10000));
        const auto out = await(backend->finish());
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, c.finishError);
        if (!c.finishError) {
            EXPECT_EQ(out.value->text, c.finishText);
        }
        EXPECT_EQ(callbacks.errors, c.errors);
    }
}

TEST_F(TencentTest, MissingCredentialsOpenNothing) {
    for (const char* key : {"tencentAppID", "tencentSecretID", "tencentSecretKey"}) {
        SCOPED_TRACE(key);
        // Restores the full set, so that each pass lacks exactly one value and the error can be
        // put down to that one.
        SetUp();
        // The app ID is kept as a setting, so it is cleared through its own setter and not as a
        // credential.
        if (QLatin1String(key) == QLatin1String("tencentAppID"))
            store.setTencentAppID(QString());
        else
            store.setCredential(QString::fromLatin1(key), QString());
        ScriptedWebSocketPeer peer(PeerPlan{}.script());
        auto backend = backendFor(peer);
        EXPECT_EQ(await(backend->start(std::nullopt)).error,
                  QStringLiteral("Tencent credentials are not configured. Open Preferences > ASR Service."));
        // Gives a connection opened by mistake time to show up before the count.
        QTest::qWait(30);
        EXPECT_EQ(peer.connectionCount(), 0);
        TearDown();
    }
    // The last pass ended with TearDown and the test framework will call it once more after the
    // body, so the fixture is set up again for it.
    SetUp();
}

}  // namespace
}  // namespace tv
