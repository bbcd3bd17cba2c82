#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/IflytekBackend.h"
#include "cloud_asr/PCMConverter.h"
#include "ServiceTestKit.h"
#include "support/LogCapture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::binary;
using test::iflytekResult;
using test::ScriptedWebSocketPeer;
using test::text;

TEST(IflytekSigner, VendorExampleAndTheEncodedQuery) {
    // The vendor's published example.
    EXPECT_EQ(IflytekClient::signature(QStringLiteral("595f23df"), QStringLiteral("d9f4aa7ea6d94faca62cd88a28fd5234"),
                                       QStringLiteral("1512041814")),
              QStringLiteral("IrrzsJeOFk1NGfJHW6SkHUoN9CU="));

    IflytekClient::Config c;
    c.appID = QStringLiteral("app1");
    c.apiKey = QStringLiteral("key-6");
    c.endpoint = QUrl(QStringLiteral("wss://rtasr.xfyun.cn/v1/ws?stale=1"));
    c.lang = QStringLiteral(" en ");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);  // seconds, truncated
    const QUrl url = IflytekClient::buildSignedURL(c, now);
    EXPECT_EQ(url.path(), QStringLiteral("/v1/ws"));
    // This key's signature holds "+", "/" and "=": each is escaped so the service reads it back.
    EXPECT_EQ(url.query(QUrl::FullyEncoded),
              QStringLiteral("appid=app1&ts=1700000000&signa=SVy7zxITvgCG%2B%2Fl%2BDBZvvUKb6c0%3D&lang=%20en%20"));
    const QString later = IflytekClient::buildSignedURL(c, now.addSecs(1)).query(QUrl::FullyEncoded);
    EXPECT_TRUE(later.contains(QLatin1String("ts=1700000001&")));
    EXPECT_FALSE(later.contains(QLatin1String("SVy7zxITvgCG")));
}

TEST(IflytekRules, Lang) {
    struct Case {
        std::optional<QString> preferred;
        QString override, expected;
    };
    for (const Case& c : std::vector<Case>{{QStringLiteral("EN"), {}, "en"},
                                           {QStringLiteral("zh"), {}, "cn"},
                                           {std::nullopt, {}, "cn"},
                                           {QStringLiteral("ja"), {}, "cn"},
                                           {QStringLiteral("en-US"), {}, "cn"},
                                           {QStringLiteral("zh"), QStringLiteral("en"), "en"},
                                           {QStringLiteral("en"), QStringLiteral(" cn "), " cn "}})
        EXPECT_EQ(IflytekBackend::lang(c.preferred, c.override), c.expected);
}

struct ResultProbe : IflytekClient {
    using IflytekClient::handleMessage;
    QStringList partials;
    ResultProbe() {
        onEvent = [this](const StreamingEvent& e) {
            if (e.kind == StreamingEvent::Kind::Partial) partials.append(e.text);
        };
    }
};

TEST(IflytekText, SentencesRunTogetherFromTheFirstCandidates) {
    auto probe = std::make_shared<ResultProbe>();
    for (const WebSocketMessage& m :
         {iflytekResult("hello", "1"), iflytekResult("hello world", "0"), iflytekResult("how", "1"),
          iflytekResult("are", nullptr), text(R"({"action":"result","code":"0","data":"{\"cn\":{\"st\":{\"rt\":[],\"type\":\"1\"}}}"})"),
          text(R"({"action":"result","code":"0","data":"not json"})"), text(R"({"action":"result","code":"0","data":{}})"),
          text(R"({"action":"result","code":"0","data":"{\"cn\":{}}"})"), text(R"({"action":"other","code":"0"})"),
          text("[]")})
        probe->handleMessage(m);
    EXPECT_EQ(probe->partials, (QStringList{"hello", "hello world", "hello worldhow", "hello worldare", "hello world"}));
    EXPECT_FALSE(probe->hasOutcome());

    const QJsonObject sentence = QJsonDocument::fromJson(R"({"rt":[{"ws":[{"cw":[{"w":"a"},{"w":"b"}]},{"cw":[]},
        {"cw":[{"w":3}]},{"cw":[{"w":"c"}]}]},5,{"ws":{}},{"ws":[{"cw":[{"w":"d"}]}]}]})").object();
    EXPECT_EQ(IflytekClient::extractSentenceText(sentence), QStringLiteral("acd"));
}

TEST(IflytekText, OnlyTheCodeZeroIsSuccess) {
    struct Case {
        const char* message;
        QString outcome;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"action":"result","code":10800,"desc":"over max connect limit"})", "iFlytek 10800: over max connect limit"},
             {R"({"action":"result","code":"10700","desc":"engine error"})", "iFlytek 10700: engine error"},
             {R"({"action":"error","code":"0","desc":"odd"})", "iFlytek 0: odd"},
             {R"({"action":"other","code":1.5})", "iFlytek 1.5: "}}) {
        auto probe = std::make_shared<ResultProbe>();
        probe->handleMessage(text(c.message));
        EXPECT_EQ(await(probe->finish()).error, c.outcome) << c.message;
    }
}

class IflytekTest : public test::ServiceFixture<IflytekBackend> {
protected:
    IflytekTest() : ServiceFixture(Provider::Iflytek) {}
    void SetUp() override {
        ServiceFixture::SetUp();
        store.setIflytekAppID(QStringLiteral("app1"));
        store.setCredential(QStringLiteral("iflytekAPIKey"), QStringLiteral("key+/="));
    }
    test::ServicePeer peerPlan() { return test::iflytekPeer(QStringLiteral("app1"), QStringLiteral("key+/=")); }
};

TEST_F(IflytekTest, DictationIsSignedAndEndsWithTheClose) {
    auto service = peerPlan();
    service.plan.afterFirstAudio = {iflytekResult("你好", "1")};
    service.plan.afterEnd = {iflytekResult("你好。", "0"), iflytekResult("再", "1")};
    ScriptedWebSocketPeer peer(service.script());
    auto backend = backendFor(peer);
    test::LogCapture log;
    const std::vector<float> samples = test::rampSamples(2000);
    backend->pushSamples(samples);
    ASSERT_TRUE(await(backend->start(QStringLiteral("zh"))).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("你好。再"));
    EXPECT_EQ(callbacks.partials, (QStringList{"你好", "你好。", "你好。再"}));

    const auto request = peer.requests().at(0);
    EXPECT_FALSE(request.hasHeader("Authorization"));
    QStringList names;
    for (const auto& item : request.query().queryItems(QUrl::FullyDecoded)) names.append(item.first);
    EXPECT_EQ(names, (QStringList{"appid", "ts", "signa", "lang"}));
    EXPECT_EQ(request.query().queryItemValue("lang"), QStringLiteral("cn"));
    const auto frames = peer.received();
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(samples));
    EXPECT_EQ(frames.size(), 3);
    EXPECT_TRUE(test::isIflytekEnd(frames.last()));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QLatin1String("signa"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("key+"))) << line.toStdString();
    }
}

TEST_F(IflytekTest, SessionEndings) {
    using Case = Ending;
    const QString closedEarly =
        QStringLiteral("iFlytek protocol error: The server closed the connection (code 1000).");
    const std::vector<Case> cases{
        {"\"started\" with an error fails the start",
         [](test::PeerPlan& p) { p.afterOpening = {text(R"({"action":"started","code":"10110","desc":"no license"})")}; },
         QStringLiteral("iFlytek 10110: no license"), QStringLiteral("No active iFlytek session."), {},
         {QStringLiteral("iFlytek server error 10110: no license")}},
        {"a numeric error code while streaming",
         [](test::PeerPlan& p) { p.afterFirstAudio = {text(R"({"action":"result","code":10800,"desc":"limit"})")}; },
         std::nullopt, QStringLiteral("iFlytek 10800: limit"), {}, {QStringLiteral("iFlytek server error 10800: limit")}},
        {"a close after a final sentence, before the end, is an error",
         [](test::PeerPlan& p) {
             p.afterFirstAudio = {iflytekResult("完", "0")};
             p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
         },
         std::nullopt, closedEarly, {}, {closedEarly}},
        {"a close after the end with nothing recognised", [](test::PeerPlan&) {}, std::nullopt, std::nullopt, {}, {}},
        {"garbage and binary frames change nothing",
         [](test::PeerPlan& p) {
             p.afterFirstAudio = {text("garbage"), binary("\xff"), binary(iflytekResult("b", "0").data)};
         },
         std::nullopt, std::nullopt, QStringLiteral("b"), {}},
        {"no close in time", [](test::PeerPlan& p) { p.then = test::PeerPlan::Then::Wait; }, std::nullopt,
         QStringLiteral("iFlytek did not send its final result in time."), {}, {}},
    };
    runEndings(cases, [this] { return peerPlan(); });
}

TEST_F(IflytekTest, CredentialsAndABadSignature) {
    {  // a key the peer does not hold: the service's error, then its close
        store.setCredential(QStringLiteral("iflytekAPIKey"), QStringLiteral("other"));
        ScriptedWebSocketPeer peer(peerPlan().script());
        auto backend = backendFor(peer);
        EXPECT_EQ(await(backend->start(std::nullopt)).error, QStringLiteral("iFlytek 10105: illegal access|illegal signa"));
        EXPECT_EQ(callbacks.errors, QStringList{"iFlytek server error 10105: illegal access|illegal signa"});
    }
    for (const char* missing : {"iflytekAppID", "iflytekAPIKey"}) {
        SCOPED_TRACE(missing);
        store.setIflytekAppID(QLatin1String(missing) == QLatin1String("iflytekAppID") ? QString() : QStringLiteral("app1"));
        store.setCredential(QStringLiteral("iflytekAPIKey"),
                            QLatin1String(missing) == QLatin1String("iflytekAPIKey") ? QString() : QStringLiteral("k"));
        ScriptedWebSocketPeer peer(peerPlan().script());
        auto backend = backendFor(peer);
        EXPECT_EQ(await(backend->start(std::nullopt)).error,
                  QStringLiteral("iFlytek credentials are not configured. Open Preferences > ASR Service."));
        QTest::qWait(30);
        EXPECT_EQ(peer.connectionCount(), 0);
    }
    IflytekClient::Config config;
    config.appID = QStringLiteral("app1");
    EXPECT_EQ(await(std::make_shared<IflytekClient>()->start(config)).error,
              QStringLiteral("iFlytek credentials are missing or invalid."));
}

}  // namespace
}  // namespace tv
