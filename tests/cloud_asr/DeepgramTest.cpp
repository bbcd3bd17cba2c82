#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DeepgramBackend.h"
#include "cloud_asr/PCMConverter.h"
#include "ServiceTestKit.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::deepgramResults;
using test::ScriptedWebSocketPeer;
using test::text;

struct ResultsProbe : DeepgramClient {
    using DeepgramClient::handleMessage;
    QStringList partials;
    ResultsProbe() {
        onEvent = [this](const StreamingEvent& e) {
            if (e.kind == StreamingEvent::Kind::Partial) partials.append(e.text);
        };
    }
};

TEST(DeepgramRules, Language) {
    struct Case {
        std::optional<QString> preferred;
        std::optional<QString> expected;
    };
    for (const Case& c : std::vector<Case>{{QStringLiteral("EN"), QStringLiteral("en-US")},
                                           {QStringLiteral("Zh"), QStringLiteral("zh")},
                                           {QStringLiteral("FIL"), QStringLiteral("tl")},
                                           {QStringLiteral("tl"), QStringLiteral("tl")},
                                           {QStringLiteral("MS"), QStringLiteral("ms")},
                                           {QStringLiteral("pt-BR"), QStringLiteral("pt-BR")},
                                           {QStringLiteral("EN-GB"), QStringLiteral("EN-GB")},
                                           {QString(), std::nullopt},
                                           {std::nullopt, std::nullopt}})
        EXPECT_EQ(DeepgramBackend::bcp47Language(c.preferred), c.expected) << c.preferred.value_or("none").toStdString();
}

TEST(DeepgramText, ResultsBuildTheLiveText) {
    struct Step {
        QByteArray message;
        std::optional<QString> live;  // none: nothing emitted
    };
    auto results = [](const QString& t, bool f) { return deepgramResults(t, f).data; };
    const std::vector<std::vector<Step>> cases{
        {{results("hello", false), "hello"},
         {results("Hello world.", true), "Hello world."},
         {results("how are", false), "Hello world. how are"},
         {results("How are you?", true), "Hello world. How are you?"}},
        {{results("one", true), "one"}, {results("tw", false), "one tw"}, {results("", true), "one"},
         {results("x", false), "one x"}, {results("", false), "one"}},
        {{results("line\n", true), "line\n"}, {results("next", true), "line\nnext"}},
        {{R"({"type":"Results","channel":{"alternatives":[]}})", std::nullopt},
         {R"({"type":"Results","channel":{}})", std::nullopt},
         {R"({"type":"Results","channel":{"alternatives":{}}})", std::nullopt},
         {R"({"type":"Results","is_final":1,"channel":{"alternatives":[{"transcript":"maybe"}]}})", "maybe"},
         {R"({"type":"Metadata"})", std::nullopt},
         {R"({"type":"UtteranceEnd"})", std::nullopt},
         {"not json", std::nullopt}}};
    for (const auto& steps : cases) {
        auto probe = std::make_shared<ResultsProbe>();
        QStringList expected;
        for (const Step& s : steps) {
            probe->handleMessage(text(s.message));
            if (s.live) expected.append(*s.live);
        }
        EXPECT_EQ(probe->partials, expected);
    }
    test::LogCapture log;
    auto probe = std::make_shared<ResultsProbe>();
    probe->handleMessage(text(R"({"channel":{}})"));
    EXPECT_EQ(log.infos(), QStringList{"Deepgram: ignoring unknown event "});
    probe->handleMessage(text(R"({"type":"Error","code":7})"));
    EXPECT_EQ(await(probe->finish()).error, QStringLiteral("Deepgram unknown: Deepgram error"));
}

class DeepgramTest : public test::ServiceFixture<DeepgramBackend> {
protected:
    DeepgramTest() : ServiceFixture(Provider::Deepgram) {}
    void SetUp() override {
        ServiceFixture::SetUp();
        store.setCredential(QStringLiteral("deepgramAPIKey"), QStringLiteral("dg-key"));
    }
    std::shared_ptr<DeepgramBackend> backendFor(const ScriptedWebSocketPeer& peer) {
        return ServiceFixture::backendFor(peer, vocabulary);
    }
    std::shared_ptr<test::FakeVocabularySource> vocabulary = std::make_shared<test::FakeVocabularySource>();
};

TEST_F(DeepgramTest, DictationWithKeywordsInTheQuery) {
    store.setDeepgramModel(QStringLiteral(" nova-3 "));
    vocabulary->entries = {QStringLiteral("C++"), QStringLiteral("R&D"), QString(), QStringLiteral("New York")};
    auto service = test::deepgramPeer("dg-key");
    service.plan.afterFirstAudio = {deepgramResults("see plus", false)};
    service.plan.afterEnd.prepend(deepgramResults("C++ and R&D.", true));
    ScriptedWebSocketPeer peer(service.script());
    auto backend = backendFor(peer);
    const std::vector<float> samples = test::rampSamples(4000);
    backend->pushSamples(samples);  // before the socket opened
    ASSERT_TRUE(await(backend->start(QStringLiteral("EN"))).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("C++ and R&D."));
    EXPECT_EQ(callbacks.partials, (QStringList{"see plus", "C++ and R&D."}));
    EXPECT_EQ(callbacks.finals, QStringList{"C++ and R&D."});
    EXPECT_EQ(vocabulary->reloads, 1);

    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Token dg-key");
    EXPECT_EQ(request.path(), QStringLiteral("/v1/listen"));
    QStringList items;
    for (const auto& [name, value] : request.query().queryItems(QUrl::FullyDecoded)) items.append(name + '=' + value);
    EXPECT_EQ(items, (QStringList{"encoding=linear16", "sample_rate=16000", "channels=1", "model= nova-3 ",
                                  "punctuate=true", "smart_format=true", "interim_results=true", "language=en-US",
                                  "keywords=C++", "keywords=R&D", "keywords=New York"}));
    const auto frames = peer.received();
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(samples));
    for (const auto& f : frames)
        if (f.kind == WebSocketFrameKind::Binary) {
            EXPECT_FALSE(f.data.isEmpty());
        }
    EXPECT_TRUE(test::isDeepgramCloseStream(frames.last()));
}

TEST_F(DeepgramTest, SessionEndings) {
    using Case = Ending;
    auto closedBefore = [](int code, const char* reason) {
        return [code, reason](test::PeerPlan& p) {
            p.afterFirstAudio = {deepgramResults("Kept.", true)};
            p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
            p.afterEnd = {};
            p.closeCode = code;
            p.closeReason = reason;
        };
    };
    const std::vector<Case> cases{
        {"close after a final result, before CloseStream", closedBefore(1011, "NET-0001"), std::nullopt,
         QStringLiteral("Deepgram protocol error: The server closed the connection (code 1011: NET-0001)."),
         {},
         {QStringLiteral("Deepgram protocol error: The server closed the connection (code 1011: NET-0001).")}},
        {"the service's data error", closedBefore(1008, "DATA-0000"), std::nullopt,
         QStringLiteral("Deepgram protocol error: The server closed the connection (code 1008: DATA-0000)."),
         {},
         {QStringLiteral("Deepgram protocol error: The server closed the connection (code 1008: DATA-0000).")}},
        {"close after CloseStream with nothing recognised", [](test::PeerPlan&) {}, std::nullopt, std::nullopt, {}},
        {"the last results after CloseStream, a partial included",
         [](test::PeerPlan& p) { p.afterEnd = {deepgramResults("Done.", true), deepgramResults("and", false)}; },
         std::nullopt, std::nullopt, QStringLiteral("Done. and")},
        {"no close in time",
         [](test::PeerPlan& p) { p.then = test::PeerPlan::Then::Wait; }, std::nullopt,
         QStringLiteral("Deepgram did not send its final result in time."), {}},
        {"an error message", [](test::PeerPlan& p) { p.afterFirstAudio = {text(R"({"type":"Error","code":"E","description":"bad"})")}; },
         std::nullopt, QStringLiteral("Deepgram E: bad"), {}, {QStringLiteral("Deepgram server error E: bad")}},
    };
    runEndings(cases, [] { return test::deepgramPeer("dg-key"); });
}

TEST_F(DeepgramTest, ARefusedKeyShowsTheReasonAndTheRequestId) {
    store.setCredential(QStringLiteral("deepgramAPIKey"), QStringLiteral("wrong"));
    ScriptedWebSocketPeer peer(test::deepgramPeer("dg-key").script());
    auto backend = backendFor(peer);
    EXPECT_EQ(await(backend->start(std::nullopt)).error,
              QStringLiteral("Deepgram protocol error: The server refused the WebSocket connection. (HTTP 401) "
                             "requestId=req-401: Invalid credentials."));
    EXPECT_EQ(callbacks.errors.size(), 1);
    EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active Deepgram session."));

    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    auto second = backendFor(peer);
    EXPECT_EQ(await(second->start(std::nullopt)).error,
              QStringLiteral("Deepgram API key is not configured. Open Preferences > ASR Service."));
    QTest::qWait(50);
    EXPECT_EQ(peer.connectionCount(), 1);
}

}  // namespace
}  // namespace tv
