// How every cloud dictation ends, shown on one service (Deepgram: no opening frame, the open socket
// acknowledges the start, CloseStream ends the audio).
#include "cloud_asr/DeepgramBackend.h"
#include "ServiceTestKit.h"
#include "support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>


namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::deepgramResults;
using test::PeerConnection;
using test::ScriptedWebSocketPeer;
using test::ScriptHold;

// Deepgram with a pace, for the waits of a paced service.
class PacedDeepgram : public DeepgramBackend {
public:
    using DeepgramBackend::DeepgramBackend;
    // Zero means no waiting between packets. A test sets it before the start.
    std::chrono::milliseconds pace{0};

protected:
    std::chrono::milliseconds minimumPacketInterval() const override { return pace; }
};

// What a waiting finish reports after a cancel, whatever it was waiting for.
const QString kClosed = QStringLiteral("Deepgram connection closed unexpectedly.");
const QString kStalled = QStringLiteral("Deepgram stopped responding.");

class StreamingTemplate : public test::ServiceFixture<PacedDeepgram> {
protected:
    StreamingTemplate() : ServiceFixture(Provider::Deepgram) {}
    void SetUp() override {
        ServiceFixture::SetUp();
        store.setCredential(QStringLiteral("deepgramAPIKey"), QStringLiteral("dg-key"));
    }
    std::shared_ptr<PacedDeepgram> backendFor(const ScriptedWebSocketPeer& peer) {
        return ServiceFixture::backendFor(peer, std::make_shared<test::FakeVocabularySource>());
    }
    // A peer that answers the upgrade and then reads nothing (pings included), with a small
    // receive buffer so that the audio backs up soon.
    static std::unique_ptr<ScriptedWebSocketPeer> stalledPeer(const ScriptHold& hold) {
        // The script keeps a reference to hold, so hold must be declared before the peer and thus
        // outlive it. A test sets released at its end, so that the script can return before the
        // peer is destroyed.
        return std::make_unique<ScriptedWebSocketPeer>(
            [&hold](PeerConnection& c) {
                c.accept();
                hold.wait();
            },
            ScriptedWebSocketPeer::Security::Plain, 4096);
    }
    // More audio than the socket buffers of a peer that stops reading take (about 3 MB here),
    // so that one send is always under way.
    static constexpr std::size_t kBacklog = 16000 * 150;
};

// The peer stops reading, the socket buffers fill and a write makes no progress. Of the three
// timeouts the last, 600 ms, is the one that must fire: finish is awaited for 3 s, less than the 5
// s allowed for the final result, so the longer deadline cannot be what ends it.
TEST_F(StreamingTemplate, AStalledServiceFailsTheDictationWithASentence) {
    StreamingClient::setDefaultTimeouts({2s, 5s, 600ms});
    ScriptHold hold;
    auto peer = stalledPeer(hold);
    auto backend = backendFor(*peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    backend->pushSamples(test::rampSamples(16000 * 30));
    // Lets the sending start and get stuck before finish is called.
    QTest::qWait(100);
    const auto out = await(backend->finish(), 3000);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.error, kStalled);
    // The same sentence goes to onError, and exactly once.
    EXPECT_EQ(callbacks.errors, QStringList{kStalled});
    hold.released = true;
}

TEST_F(StreamingTemplate, SilenceAfterTheEndOfAudioEndsWithTheTextSoFar) {
    // text and error exclude each other: a case expects either a result or a sentence from finish.
    struct Case {
        const char* name;
        QList<WebSocketMessage> beforeEnd;
        std::optional<QString> text;
        std::optional<QString> error;
    };
    // Text that was never confirmed is kept: the final "Hello there." and the open partial "and"
    // give "Hello there. and". With nothing recognised there is no text to return, so the same
    // silence becomes an error.
    const std::vector<Case> cases{
        {"text recognised", {deepgramResults("Hello there.", true), deepgramResults("and", false)},
         QStringLiteral("Hello there. and"), std::nullopt},
        {"nothing recognised", {}, std::nullopt, QStringLiteral("Deepgram did not send its final result in time.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = {};
        auto service = test::deepgramPeer("dg-key");
        service.plan.afterFirstAudio = c.beforeEnd;
        // Removes the replies the ready-made peer would send after the end of audio, so that
        // silence follows.
        service.plan.afterEnd = {};
        service.plan.then = test::PeerPlan::Then::Wait;  // reads on (answers pings), says nothing
        ScriptedWebSocketPeer peer(service.script());
        auto backend = backendFor(peer);
        ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
        backend->pushSamples(test::rampSamples(4000));
        // Gives the peer's replies to the first audio time to arrive before the end of audio is
        // sent.
        QTest::qWait(150);
        const auto out = await(backend->finish(), 2500);
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, c.error);
        if (c.text) {
            ASSERT_TRUE(out.value);
            EXPECT_EQ(out.value->text, *c.text);
            // Text rescued this way is also delivered as a final, just as in a normal ending.
            EXPECT_EQ(callbacks.finals, QStringList{*c.text});
        }
        // Holds for both cases: even the error is told through finish alone.
        EXPECT_TRUE(callbacks.errors.isEmpty());
    }
}

// Finish can be waiting for four different things, and cancel has to end each of them. The
// timeouts of 5 s are far longer than the 1 s allowed after the cancel, so a finish that ends in
// time was ended by the cancel and not by a deadline.
TEST_F(StreamingTemplate, CancelEndsAWaitingFinishAtOnce) {
    StreamingClient::setDefaultTimeouts({5s, 5s, 5s});
    // waitsForStart marks the case whose start cannot complete; the loop then leaves out the
    // await, and finish is called while the connection is still being made.
    struct Case {
        const char* name;
        std::chrono::milliseconds pace;
        std::function<std::unique_ptr<ScriptedWebSocketPeer>(const ScriptHold&)> peer;
        std::size_t samples;
        bool waitsForStart;
    };
    // Takes the audio and the end message but does not answer, which leaves finish waiting for the
    // final result. The unused parameter gives it the same signature as the other peers in the
    // table.
    const auto silentAfterEnd = [](const ScriptHold&) {
        auto service = test::deepgramPeer("dg-key");
        service.plan.afterEnd = {};
        service.plan.then = test::PeerPlan::Then::Wait;
        return std::make_unique<ScriptedWebSocketPeer>(service.script());
    };
    // In the pacing case the gap between packets is 2000 ms while finish is checked after about
    // 450 ms, so the rest of the audio is still waiting for the timer when cancel comes.
    const std::vector<Case> cases{
        {"while connecting", 0ms,
         [](const ScriptHold& hold) {
             // The upgrade is not answered at all, so the connection stays half open.
             return std::make_unique<ScriptedWebSocketPeer>([&hold](PeerConnection&) { hold.wait(); });
         },
         2000, true},
        {"while a send is under way", 0ms, [](const ScriptHold& hold) { return stalledPeer(hold); }, kBacklog, false},
        {"while the pacing timer waits", 2000ms, silentAfterEnd, 5000, false},
        {"while the final result is awaited", 0ms, silentAfterEnd, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = {};
        ScriptHold hold;
        auto peer = c.peer(hold);
        auto backend = backendFor(*peer);
        backend->pace = c.pace;
        const QFuture<void> start = backend->start(std::nullopt);
        if (!c.waitsForStart) {
            ASSERT_TRUE(await(start).ok());
        }
        backend->pushSamples(test::rampSamples(c.samples));
        QTest::qWait(150);
        const QFuture<TranscriptionOutput> finish = backend->finish();
        QTest::qWait(300);
        // Proves that finish is really waiting; had it ended already, the cancel below would test
        // nothing.
        ASSERT_FALSE(finish.isFinished());
        // Compared again after the cancel, which must end finish without making a callback.
        const int before = callbacks.count();
        backend->cancel();
        const auto out = await(finish, 1000);
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, kClosed);
        QTest::qWait(100);
        EXPECT_EQ(callbacks.count(), before);
        hold.released = true;
    }
}

// The close reason has to survive what follows it. Audio pushed into the dead connection and the
// later finish must neither replace it with a vaguer error nor report a second one.
TEST_F(StreamingTemplate, ACloseInMidStreamIsWhatTheUserSees) {
    const QString reason =
        QStringLiteral("Deepgram protocol error: The server closed the connection (code 4001: quota exceeded).");
    ScriptedWebSocketPeer peer([](PeerConnection& c) {
        c.accept();
        // With no opening frame in this service, the frame read here comes from the pushed audio,
        // so the close falls in mid-stream.
        c.receive();
        c.close(4001, "quota exceeded");
    });
    auto backend = backendFor(peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    backend->pushSamples(test::rampSamples(2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !callbacks.errors.isEmpty(); }, 10000));
    backend->pushSamples(test::rampSamples(4000));  // sent into the closed connection
    QTest::qWait(200);
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.error, reason);
    EXPECT_EQ(callbacks.errors, QStringList{reason});
}

// What a service says (its error message and code, its close reason) reaches the menu and the
// log on one line, bounded, and without the key, however the service sends it.
TEST_F(StreamingTemplate, ServiceTextsReachTheUserOnOneLineBoundedAndWithoutTheKey) {
    // Puts all the trouble into one text: the key itself, a line break, a control character and
    // far too much length.
    const QString message = QStringLiteral("key dg-key\r\nis not valid\a") + QString(300, u'x');
    // The expected form: the line break and the bell each become one space, the key becomes a
    // marker, and the text is cut to 199 characters plus an ellipsis, 200 in all. The cleaned
    // beginning takes 28 characters, so 171 of the 300 "x" remain. The marker counts towards the
    // limit, so the key is replaced before the cut.
    const QString bounded = (QStringLiteral("key [redacted] is not valid ") + QString(300, u'x')).left(199) + u'\u2026';
    // The two sentences differ for an error message, where onError adds "server error", and are
    // the same for a close.
    struct Case {
        const char* name;
        std::function<void(PeerConnection&)> refuse;
        QString finishError;
        QString onError;
    };
    const std::vector<Case> cases{
        {"error message",
         [&](PeerConnection& c) {
             // The code is cleaned like the message, so its line break turns into the space in
             // "BAD KEY".
             c.sendText(QJsonDocument(QJsonObject{{"type", "Error"}, {"code", "BAD\r\nKEY"}, {"message", message}})
                            .toJson(QJsonDocument::Compact));
             c.waitForClientClose();
         },
         QStringLiteral("Deepgram BAD KEY: ") + bounded, QStringLiteral("Deepgram server error BAD KEY: ") + bounded},
        {"close reason", [](PeerConnection& c) { c.close(4001, "bad dg-key\r\nfor\tthis"); },
         QStringLiteral("Deepgram protocol error: The server closed the connection (code 4001: bad [redacted] for this)."),
         QStringLiteral("Deepgram protocol error: The server closed the connection (code 4001: bad [redacted] for this).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = {};
        // Created ahead of the peer and the backend, so that it covers the whole session, the
        // start with the key included.
        test::LogCapture log;
        ScriptedWebSocketPeer peer([&](PeerConnection& pc) {
            pc.accept();
            pc.receive();
            c.refuse(pc);
        });
        auto backend = backendFor(peer);
        ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
        backend->pushSamples(test::rampSamples(2000));
        // The refusal reaches onError before the end of audio, however busy the machine.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !callbacks.errors.isEmpty(); }, 10000));
        const auto out = await(backend->finish());
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, c.finishError);
        EXPECT_EQ(callbacks.errors, QStringList{c.onError});
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("dg-key"))) << line.toStdString();
            EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n') || line.contains(u'\a')) << line.toStdString();
        }
    }
}

// The final deadline closes the connection while frames still wait behind a stalled write:
// every one of their completions arrives.
TEST_F(StreamingTemplate, TheFinalDeadlineSettlesEverySendStillUnderWay) {
    // The 500 ms for the final result must run out first, so the limit for a stalled connection is
    // set far beyond it at 10 s.
    StreamingClient::setDefaultTimeouts({2s, 500ms, 10s});
    ScriptHold hold;
    auto peer = stalledPeer(hold);
    // Uses the client without a backend, because the test needs the future of each single send.
    auto client = std::make_shared<DeepgramClient>();
    DeepgramConfig config;
    config.apiKey = QStringLiteral("dg-key");
    config.endpoint = peer->url(QStringLiteral("/v1/listen"));
    config.model = QStringLiteral("nova-2");
    ASSERT_TRUE(await(client->start(config)).ok());
    // 8 << 20 is 8,388,608 bytes, far more than the buffers on the way to this peer hold, so the
    // write cannot complete.
    const QFuture<void> audio = client->sendAudioChunk(QByteArray(8 << 20, '\0'), false);
    const QFuture<void> end = client->sendAudioChunk({}, true);  // CloseStream queues behind it
    const auto out = await(client->finish(), 2000);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.error, QStringLiteral("Deepgram did not send its final result in time."));
    // Both sends must end with an error. A future left open here would keep whoever waits on it
    // waiting for good.
    EXPECT_TRUE(await(audio, 1000).error.has_value());
    EXPECT_TRUE(await(end, 1000).error.has_value());
    hold.released = true;
}

}  // namespace
}  // namespace tv
