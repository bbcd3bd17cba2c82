// AssemblyAI, and with it the template's edge cases, against its scripted peer.
#include "cloud_asr/AssemblyAIBackend.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/PCMConverter.h"
#include "ServiceTestKit.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::assemblyAITurn;
using test::await;
using test::binary;
using test::ScriptedWebSocketPeer;
using test::text;

// The client's message handling without a connection, for the text rules.
struct TurnProbe : AssemblyAIClient {
    using AssemblyAIClient::handleMessage;
    // The text of each partial event, in order of arrival.
    QStringList partials;
    TurnProbe() {
        // The callback captures this, so a copied probe would still append to the list of the
        // first one.
        onEvent = [this](const StreamingEvent& e) {
            if (e.kind == StreamingEvent::Kind::Partial) partials.append(e.text);
        };
    }
};

// Finalized turns are kept by turn order and joined by a space, with the unfinished turn behind
// them. A formatted end replaces an unformatted one of the same turn, but not the other way round.
TEST(AssemblyAIText, TurnsMergeByTurnOrderAndAFormattedEndWins) {
    struct Step {
        WebSocketMessage message;
        // The whole text after this step, expected both in the partial event and from liveText().
        QString live;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the third case turns 2 and 1 arrive in that order and read "B. C."; the partial of turn 0
    // still goes last, giving "B. C. a". An empty finalized turn is joined like the others, hence
    // the two spaces in "A  B". Fields of the wrong JSON type count as absent, so a transcript of
    // 5 reads as empty text.
    const std::vector<Case> cases{
        {"one turn, then the next",
         {{assemblyAITurn(0, "hello", false), "hello"},
          {assemblyAITurn(0, "hello", true), "hello"},
          {assemblyAITurn(0, "Hello.", true, true), "Hello."},
          {assemblyAITurn(0, "hello", true), "Hello."},
          {assemblyAITurn(1, "how are", false), "Hello. how are"}}},
        {"a formatted end arriving first is not replaced",
         {{assemblyAITurn(0, "Hi.", true, true), "Hi."}, {assemblyAITurn(0, "hi", true), "Hi."}}},
        {"turn order, not arrival",
         {{assemblyAITurn(2, "C.", true, true), "C."},
          {assemblyAITurn(1, "B.", true, true), "B. C."},
          {assemblyAITurn(0, "a", false), "B. C. a"}}},
        {"an end of another turn keeps the partial last",
         {{assemblyAITurn(3, "still", false), "still"}, {assemblyAITurn(1, "Done.", true, true), "Done. still"}}},
        {"an empty finalized turn keeps its place",
         {{assemblyAITurn(0, "A", true), "A"}, {assemblyAITurn(1, "", true), "A "}, {assemblyAITurn(2, "B", true), "A  B"}}},
        {"odd fields read as their defaults",
         {{text(R"({"type":"Turn","turn_order":"1","transcript":5,"end_of_turn":1})"), ""},
          {text(R"({"type":"Turn","transcript":"x","end_of_turn":true,"turn_is_formatted":"yes"})"), "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = std::make_shared<TurnProbe>();
        QStringList expected;
        for (const Step& s : c.steps) {
            probe->handleMessage(s.message);
            expected.append(s.live);
        }
        // Comparing whole lists also demands one event for each step, even where the text did not
        // change, as when the late unformatted "hello" leaves "Hello." standing.
        EXPECT_EQ(probe->partials, expected);
        EXPECT_EQ(probe->liveText(), expected.last());
    }
}

TEST(AssemblyAIText, UnknownTypesAreLoggedAndErrorsRead) {
    test::LogCapture log;
    auto probe = std::make_shared<TurnProbe>();
    probe->handleMessage(text(R"({"event":"Begin"})"));
    probe->handleMessage(text(R"({"type":"SpeechStarted"})"));
    // A message without a "type" is logged with an empty name, which leaves the trailing space in
    // the first line.
    EXPECT_EQ(log.infos(), (QStringList{"AssemblyAI: ignoring unknown event ", "AssemblyAI: ignoring unknown event SpeechStarted"}));
    EXPECT_TRUE(probe->partials.isEmpty());

    struct Case {
        const char* message;
        QString outcome;
    };
    // The code may be a number or a string and reads "unknown" when absent. The text comes from
    // "error" first, then "message", then a fixed phrase.
    for (const Case& c : std::vector<Case>{
             {R"({"type":"Error"})", "AssemblyAI unknown: AssemblyAI error"},
             {R"({"type":"Error","error_code":3005,"message":"Session expired"})", "AssemblyAI 3005: Session expired"},
             {R"({"type":"Error","error_code":"E1","error":"first","message":"second"})", "AssemblyAI E1: first"}}) {
        auto client = std::make_shared<TurnProbe>();
        client->handleMessage(text(c.message));
        // The client was not started, yet finish() hands back the error it has already handled.
        EXPECT_EQ(await(client->finish()).error, c.outcome);
    }
}

TEST(AssemblyAIRequest, ExactlyThreeQueryItems) {
    AssemblyAIClient::Config c;
    // The query the endpoint already carries, old=1, must be replaced and not added to.
    c.endpoint = QUrl(QStringLiteral("wss://streaming.assemblyai.com/v3/ws?old=1"));
    c.formatTurns = false;
    EXPECT_EQ(AssemblyAIClient::buildEndpointURL(c).toString(QUrl::FullyEncoded),
              QStringLiteral("wss://streaming.assemblyai.com/v3/ws?sample_rate=16000&format_turns=false"
                             "&speech_model=universal-streaming-english"));
}

class AssemblyAITest : public test::ServiceFixture<AssemblyAIBackend> {
protected:
    AssemblyAITest() : ServiceFixture(Provider::AssemblyAI) {}
    void SetUp() override {
        ServiceFixture::SetUp();
        // The key holds '+', '/' and '=', which URL encoding would change, so the header check
        // below shows that it is sent as it stands.
        store.setCredential(QStringLiteral("assemblyAIAPIKey"), QStringLiteral("aai+key/1="));
    }
    // The peer accepts just this key; a test that stores another one gets HTTP 401.
    test::ServicePeer peerPlan() { return test::assemblyAIPeer("aai+key/1="); }
    // Sizes in bytes of the audio frames, in order. Text frames such as the closing Terminate are
    // left out.
    static QList<qsizetype> binarySizes(const QList<WebSocketMessage>& frames) {
        QList<qsizetype> out;
        for (const auto& f : frames)
            if (f.kind == WebSocketFrameKind::Binary) out.append(f.data.size());
        return out;
    }
};

TEST_F(AssemblyAITest, DictationSendsTheBacklogFirstAtABoundedPace) {
    auto service = peerPlan();
    service.plan.afterFirstAudio = {assemblyAITurn(0, "hello", false)};
    service.plan.afterEnd = {assemblyAITurn(0, "Hello world.", true, true), assemblyAITurn(1, "bye", false),
                             test::assemblyAITermination()};
    ScriptedWebSocketPeer peer(service.script());
    auto backend = backendFor(peer);
    // At 16 kHz a full packet is 1600 samples, that is 3200 bytes or 100 ms. These are pushed
    // before start(), so the backend has to hold them until the session is open.
    std::vector<float> all = test::rampSamples(8000);  // five packets before "Begin"
    backend->pushSamples(all);
    QElapsedTimer clock;
    clock.start();
    // The language has no effect on the request: the query checked below does not contain it.
    auto start = backend->start(QStringLiteral("de"));
    // One more full packet and 100 samples over, which makes 9700 in all: six full packets and a
    // short seventh.
    const std::vector<float> later = test::rampSamples(1700, 8000);
    backend->pushSamples(later);
    all.insert(all.end(), later.begin(), later.end());
    ASSERT_TRUE(await(start).ok());
    auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    // The turn "bye" was not finalized before Termination, but it still belongs to the result.
    EXPECT_EQ(out.value->text, QStringLiteral("Hello world. bye"));
    // Seven packets have six gaps, so at least 300 ms. The clock also covers connecting, which can
    // only add to the time, so this is a lower bound and not a measure of the pace.
    EXPECT_GE(clock.elapsed(), 6 * 50);  // seven packets, at least 50 ms apart

    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "aai+key/1=");
    EXPECT_EQ(request.path(), QStringLiteral("/v3/ws"));
    EXPECT_EQ(request.rawQuery(), "sample_rate=16000&format_turns=true&speech_model=universal-streaming-english");

    const auto frames = peer.received();
    EXPECT_EQ(binarySizes(frames), (QList<qsizetype>{3200, 3200, 3200, 3200, 3200, 3200, 1600}));
    // The last slice of 100 samples is padded to 50 ms of silence.
    QByteArray expected = PCMConverter::float32ToPcmLE16(all);
    expected.append(1600 - 200, '\0');
    EXPECT_EQ(test::binaryPayload(frames), expected);
    EXPECT_TRUE(test::isAssemblyAITerminate(frames.last()));
    // The result comes once as a final, after a partial with the same text.
    EXPECT_EQ(callbacks.partials, (QStringList{"hello", "Hello world.", "Hello world. bye"}));
    EXPECT_EQ(callbacks.finals, (QStringList{"Hello world. bye"}));
    EXPECT_TRUE(callbacks.errors.isEmpty());
}

TEST_F(AssemblyAITest, PacketsAndTheEndOfAudio) {
    struct Case {
        std::size_t samples;
        QList<qsizetype> sizes;
    };
    // A rest under 50 ms (800 samples, 1600 bytes) is padded and a longer one goes out as it is:
    // 500 samples are 1000 bytes and become 1600, while 1000 samples stay at 2000 bytes. 3200
    // samples leave no rest, and 1601 leave a single sample that is padded to 1600 bytes. Without
    // audio there is no binary frame at all.
    for (const Case& c : std::vector<Case>{{0, {}},
                                           {500, {1600}},
                                           {1000, {2000}},
                                           {3200, {3200, 3200}},
                                           {1601, {3200, 1600}}}) {
        SCOPED_TRACE(c.samples);
        ScriptedWebSocketPeer peer(peerPlan().script());
        auto backend = backendFor(peer);
        ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
        if (c.samples) backend->pushSamples(test::rampSamples(c.samples));
        const auto out = await(backend->finish());
        ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
        EXPECT_EQ(out.value->text, QString());
        const auto frames = peer.received();
        EXPECT_EQ(binarySizes(frames), c.sizes);
        // The one extra frame is Terminate, so nothing else is sent even when there was no audio.
        ASSERT_EQ(frames.size(), c.sizes.size() + 1);
        EXPECT_TRUE(test::isAssemblyAITerminate(frames.last()));
    }
}

TEST_F(AssemblyAITest, SessionEndings) {
    // Expected twice in the first case: as the error of finish() and through the error callback.
    const QString closed =
        QStringLiteral("AssemblyAI protocol error: The server closed the connection (code 3005: Session expired).");
    using Case = Ending;
    // After the change to the plan each case lists the error of start(), the error of finish(),
    // the final text and the errors given to the callback. What decides is whether Terminate was
    // sent: before it a close is an error, after it the turns received so far are the result.
    // Server errors are worded differently in the two places: "AssemblyAI 1008: ..." as an
    // outcome, "AssemblyAI server error 1008: ..." in the callback.
    const std::vector<Case> cases{
        {"close after a final turn, before the end of audio, is an error",
         [](test::PeerPlan& p) {
             p.afterFirstAudio = {assemblyAITurn(0, "Kept.", true, true)};
             // Any message counts as the end of audio here, so the peer closes on the first
             // packet, before the client has sent Terminate.
             p.isEndOfAudio = [](const WebSocketMessage&) { return true; };
             p.afterEnd = {};
             p.closeCode = 3005;
             p.closeReason = "Session expired";
         },
         std::nullopt, closed, {}, {closed}},
        {"close after Terminate without Termination keeps the turns",
         [](test::PeerPlan& p) {
             // One finalized and one unfinished turn: both are kept.
             p.afterEnd = {assemblyAITurn(0, "Kept.", true, true), assemblyAITurn(1, "and half", false)};
         },
         std::nullopt, std::nullopt, QStringLiteral("Kept. and half"), {}},
        {"a connection lost after Terminate keeps them too",
         [](test::PeerPlan& p) {
             p.afterEnd = {assemblyAITurn(0, "Kept.", true, true)};
             // Drops the connection without a closing handshake, which after Terminate is no worse
             // than a close.
             p.then = test::PeerPlan::Then::Drop;
         },
         std::nullopt, std::nullopt, QStringLiteral("Kept."), {}},
        {"garbage and binary frames change nothing",
         [](test::PeerPlan& p) {
             // Unreadable text arrives even ahead of "Begin", and the start must still succeed.
             p.afterOpening.prepend(text("garbage"));
             p.afterOpening.append(binary("\xff\xfe"));
             // A JSON array is ignored, but a binary frame that holds a valid turn is read like
             // text, which is where "bin" comes from.
             p.afterFirstAudio = {text("[1]"), binary(assemblyAITurn(0, "bin", true).data)};
         },
         std::nullopt, std::nullopt, QStringLiteral("bin"), {}},
        {"no Termination in time", [](test::PeerPlan& p) {
             p.afterEnd = {};
             // The peer stays connected and silent, so only the client's own time limit can end
             // finish(). That error is returned but not given to the callback.
             p.then = test::PeerPlan::Then::Wait;
         },
         std::nullopt, QStringLiteral("AssemblyAI did not send its final result in time."), {}, {}},
        {"an error before Begin fails the start",
         [](test::PeerPlan& p) { p.afterOpening = {text(R"({"type":"Error","error_code":1008,"error":"Unauthorized"})")}; },
         QStringLiteral("AssemblyAI 1008: Unauthorized"), QStringLiteral("No active AssemblyAI session."), {},
         {QStringLiteral("AssemblyAI server error 1008: Unauthorized")}},
        {"an error while streaming",
         [](test::PeerPlan& p) { p.afterFirstAudio = {text(R"({"type":"Error","error_code":3007,"error":"Too fast"})")}; },
         std::nullopt, QStringLiteral("AssemblyAI 3007: Too fast"), {},
         {QStringLiteral("AssemblyAI server error 3007: Too fast")}},
    };
    // The lambda makes a new plan at each call, so what one case changes does not reach the next.
    runEndings(cases, [this] { return peerPlan(); });
}

TEST_F(AssemblyAITest, ARefusedKeyFailsTheStartWithTheStatus) {
    store.setCredential(QStringLiteral("assemblyAIAPIKey"), QStringLiteral("wrong"));
    ScriptedWebSocketPeer peer(peerPlan().script());
    auto backend = backendFor(peer);
    EXPECT_EQ(await(backend->start(std::nullopt)).error,
              QStringLiteral("AssemblyAI protocol error: The server refused the WebSocket connection. (HTTP 401)"));
    // A failed start leaves no session behind, so finish() reports that and not the 401 again.
    EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active AssemblyAI session."));
}

TEST_F(AssemblyAITest, FinishWhileConnectingWaitsForBeginAndSendsTheAudio) {
    // Scripted by hand because "Begin" has to come late: the connection is open for 300 ms before
    // the session is.
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        std::this_thread::sleep_for(300ms);
        c.sendText(R"({"type":"Begin"})");
        // Reads the audio up to Terminate; the turn is sent only after that, so the result depends
        // on the client having ended its audio.
        while (auto m = c.receive())
            if (test::isAssemblyAITerminate(*m)) break;
        c.sendText(assemblyAITurn(0, "Kept.", true, true).data);
        c.sendText(test::assemblyAITermination().data);
        c.waitForClientClose();
    });
    auto backend = backendFor(peer);
    auto start = backend->start(std::nullopt);
    const std::vector<float> samples = test::rampSamples(2500);
    backend->pushSamples(samples);
    // Long enough for connecting to get under way and far short of the 300 ms, so finish() is
    // called while start() is still pending.
    QTest::qWait(30);
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("Kept."));
    // The pending start also completes with success, although finish() was called before it.
    EXPECT_TRUE(await(start).ok());
    // 2500 samples make a packet of 1600 and a rest of 900. The rest is over 50 ms, so no padding
    // is added and the bytes match exactly.
    EXPECT_EQ(test::binaryPayload(peer.received()), PCMConverter::float32ToPcmLE16(samples));
}

TEST_F(AssemblyAITest, StartsFinishesAndCancelsThatCannotWork) {
    {  // no key: the sentence, and no connection
        store.setCredential(QStringLiteral("assemblyAIAPIKey"), QString());
        ScriptedWebSocketPeer peer(peerPlan().script());
        auto backend = backendFor(peer);
        EXPECT_EQ(await(backend->start(std::nullopt)).error,
                  QStringLiteral("AssemblyAI API key is not configured. Open Preferences > ASR Service."));
        EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active AssemblyAI session."));
        // Gives a stray connection time to show up before the count is checked.
        QTest::qWait(50);
        EXPECT_EQ(peer.connectionCount(), 0);
        // The blocks below share this store and need a working key again.
        store.setCredential(QStringLiteral("assemblyAIAPIKey"), QStringLiteral("aai+key/1="));
    }
    {  // a client given no key directly
        auto client = std::make_shared<AssemblyAIClient>();
        // The client checks the key itself too, with a different sentence from the backend's.
        EXPECT_EQ(await(client->start({})).error, QStringLiteral("AssemblyAI API key is missing or invalid."));
    }
    {  // cancel while connecting
        // Accepts but does not send "Begin", so the start stays pending until it is cancelled.
        ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
            c.accept();
            c.waitForClientClose();
        });
        auto backend = backendFor(peer);
        auto start = backend->start(std::nullopt);
        QTest::qWait(100);
        backend->cancel();
        // Cancelling must complete the pending start with an error; otherwise its caller would
        // wait on.
        EXPECT_EQ(await(start).error, QStringLiteral("AssemblyAI connection closed unexpectedly."));
        EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active AssemblyAI session."));
        // The caller cancelled on purpose, so no callback of any kind reports it.
        EXPECT_EQ(callbacks.count(), 0);
    }
    {  // cancel before the start: it still connects, sends nothing and returns
        auto service = peerPlan();
        ScriptedWebSocketPeer peer(service.script());
        auto backend = backendFor(peer);
        backend->cancel();
        // These two packets' worth of samples must be discarded and not kept as a backlog for the
        // start that follows.
        backend->pushSamples(test::rampSamples(3200));
        EXPECT_TRUE(await(backend->start(std::nullopt)).ok());
        // Leaves time for audio that should not be sent to reach the peer.
        QTest::qWait(100);
        EXPECT_TRUE(peer.received().isEmpty());
        EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active AssemblyAI session."));
    }
}

TEST_F(AssemblyAITest, NothingIsDeliveredAfterCancel) {
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        c.sendText(R"({"type":"Begin"})");
        // Waits for the first audio packet, so the first turn cannot arrive before the test has
        // pushed samples.
        c.receive();
        c.sendText(assemblyAITurn(0, "one", true).data);
        std::this_thread::sleep_for(200ms);  // the test cancels meanwhile
        c.sendText(assemblyAITurn(1, "two", false).data);
        c.sendText(R"({"type":"Error","error_code":"late","error":"bye"})");
        c.waitForClientClose();
    });
    auto backend = backendFor(peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    // Exactly one full packet, enough to let the peer's script go on.
    backend->pushSamples(test::rampSamples(1600));
    // The cancel must come after the first turn was delivered, or the list checked below would be
    // empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !callbacks.partials.isEmpty(); }, 3000));
    backend->cancel();
    // Twice the peer's pause of 200 ms, so the late turn and the late error have been sent by the
    // time the callbacks are checked.
    QTest::qWait(400);
    EXPECT_EQ(callbacks.partials, QStringList{"one"});
    EXPECT_TRUE(callbacks.errors.isEmpty());
    EXPECT_TRUE(callbacks.finals.isEmpty());
}

}  // namespace
}  // namespace tv
