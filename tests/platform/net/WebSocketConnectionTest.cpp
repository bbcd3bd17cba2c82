/*
 * Runs WebSocketConnection against a scripted peer whose script plays the server's side on another
 * thread. A test opens the connection with the handlers of a Record, then turns its own event loop
 * with qWaitFor until the expected event has been stored there. Blocking the test thread therefore
 * holds back delivery but not the peer, which the pause test relies on. Together the tests cover
 * the upgrade, frame order, how a connection ends, time-outs, back-pressure and TLS host checking.
 */
#include "platform/net/WebSocketConnection.h"
#include "support/ScriptedWebSocketPeer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {
namespace {

using test::PeerConnection;
using test::ScriptedWebSocketPeer;
using test::ScriptHold;
using namespace std::chrono_literals;

// What a connection reported, in order.
struct Record {
    // Stays empty when the upgrade is refused; that response arrives inside the failure instead.
    std::optional<WebSocketHandshakeResponse> opened;
    QList<WebSocketMessage> messages;
    std::optional<WebSocketFailure> failure;
    // Counts handler calls of all three kinds, so one comparison shows whether anything at all was
    // reported after a given moment.
    int events = 0;

    // The lambdas hold a pointer to this Record, so it must stay where it is for as long as the
    // connection can still report to it.
    WebSocketConnection::Handlers handlers() {
        return {[this](const WebSocketHandshakeResponse& r) { opened = r, ++events; },
                [this](const WebSocketMessage& m) { messages.append(m), ++events; },
                [this](const WebSocketFailure& f) { failure = f, ++events; }};
    }
};

// The timeout limits how long the upgrade may stay unanswered. Silence after the upgrade falls
// under idleTimeout, which keeps its default unless a test sets it.
WebSocketRequest requestFor(const QUrl& url, std::chrono::milliseconds timeout = 5s) {
    WebSocketRequest r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

TEST(WebSocketConnection, RefusedUpgradeShowsStatusAndHeaders) {
    ScriptedWebSocketPeer peer([](PeerConnection& c) {
        c.refuse(401, {{"X-Request-Id", "req-7"}, {"Content-Type", "application/json"}}, R"({"error":"bad key"})");
    });
    WebSocketConnection connection;
    Record record;
    connection.open(requestFor(peer.url()), record.handlers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.failure.has_value(); }, 5000));
    // A refusal is a complete HTTP answer but not an opened connection, so only the failure
    // handler may have run.
    EXPECT_FALSE(record.opened);
    EXPECT_EQ(record.failure->kind, WebSocketFailure::Kind::Refused);
    ASSERT_TRUE(record.failure->response);
    EXPECT_EQ(record.failure->response->status, 401);
    EXPECT_EQ(record.failure->response->header("x-request-id"), "req-7");
    // The response can also be read from the connection itself, after it has failed.
    ASSERT_TRUE(connection.handshakeResponse());
    EXPECT_EQ(connection.handshakeResponse()->status, 401);
}

TEST(WebSocketConnection, SendsHeadersAndFramesInOrderAndReceivesInOrder) {
    ScriptedWebSocketPeer peer([](PeerConnection& c) {
        c.accept({{"X-Tt-Logid", "log-1"}});
        // Takes in all four client frames before answering, so the first reply already proves that
        // the sends queued before the upgrade went out.
        for (int i = 0; i < 4; ++i) c.receive();
        c.sendText("one");
        // The length is given because the data starts with a zero byte, at which a plain string
        // literal would end.
        c.sendBinary(QByteArray("\x00\x01", 2));
        c.sendText("three");
        c.waitForClientClose();
    });
    WebSocketConnection connection;
    Record record;
    // The escaped plus has to reach the peer exactly as written; decoded on the way, "1%2B2" would
    // turn into a different query value.
    WebSocketRequest request = requestFor(peer.url(QStringLiteral("/v2/path?x=1%2B2")));
    request.headers = {{"Authorization", "Bearer k"}, {"X-Api-App-Key", "app"}};
    connection.open(request, record.handlers());
    // Queued before the upgrade completes: they wait for it.
    QList<int> done;
    // Alternates the kinds, giving t0, b1, t2 and b3, so a frame out of place shows in its kind as
    // well as in its number.
    for (int i = 0; i < 4; ++i) {
        const bool text = i % 2 == 0;
        connection.send(text ? WebSocketFrameKind::Text : WebSocketFrameKind::Binary,
                        QByteArray(text ? "t" : "b") + QByteArray::number(i),
                        [&done, i](const std::optional<WebSocketFailure>& f) {
                            // An empty optional means the frame was sent; a value carries the
                            // reason why it was not.
                            EXPECT_FALSE(f);
                            done.append(i);
                        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.messages.size() == 3; }, 5000));
    EXPECT_EQ(done, (QList<int>{0, 1, 2, 3}));
    ASSERT_TRUE(record.opened);
    EXPECT_EQ(record.opened->status, 101);
    EXPECT_EQ(record.opened->header("X-Tt-Logid"), "log-1");
    EXPECT_EQ(record.messages[0].data, "one");
    EXPECT_EQ(record.messages[1].kind, WebSocketFrameKind::Binary);
    EXPECT_EQ(record.messages[1].data, QByteArray("\x00\x01", 2));
    EXPECT_EQ(record.messages[2].data, "three");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v2/path?x=1%2B2");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(requests[0].header("X-Api-App-Key"), "app");
    const auto received = peer.received();
    ASSERT_EQ(received.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(received[i].kind, i % 2 == 0 ? WebSocketFrameKind::Text : WebSocketFrameKind::Binary);
        EXPECT_EQ(received[i].data, QByteArray(i % 2 == 0 ? "t" : "b") + QByteArray::number(i));
    }
    // The peer's script is still waiting for the client to close; this lets it finish, which the
    // next check waits for.
    connection.close();
    EXPECT_TRUE(peer.waitForScripts(1));
}

TEST(WebSocketConnection, PeerCloseCodeAndReasonArrive) {
    ScriptedWebSocketPeer peer([](PeerConnection& c) {
        c.accept();
        // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so both code
        // and reason have to come through unchanged.
        c.close(4001, "quota exceeded");
    });
    WebSocketConnection connection;
    Record record;
    connection.open(requestFor(peer.url()), record.handlers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.failure.has_value(); }, 5000));
    EXPECT_TRUE(record.opened);
    EXPECT_EQ(record.failure->kind, WebSocketFailure::Kind::Closed);
    EXPECT_EQ(record.failure->closeCode, 4001);
    EXPECT_EQ(record.failure->closeReason, QStringLiteral("quota exceeded"));
    EXPECT_TRUE(record.failure->description.contains(QStringLiteral("4001")));
    // A send after the end fails with the connection's failure.
    std::optional<WebSocketFailure> late;
    connection.send(WebSocketFrameKind::Text, "x", [&](const std::optional<WebSocketFailure>& f) { late = f; });
    // The answer to a late send comes through its callback, so the loop has to turn before it can
    // be checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return late.has_value(); }, 2000));
    EXPECT_EQ(late->kind, WebSocketFailure::Kind::Closed);
}

TEST(WebSocketConnection, UnansweredUpgradeHitsTheTimeout) {
    // Never accepts or refuses; it holds the connection for up to 5 s, well past the client's 300
    // ms limit.
    ScriptedWebSocketPeer peer([](PeerConnection& c) { c.waitForClientClose(5s); });
    WebSocketConnection connection;
    Record record;
    connection.open(requestFor(peer.url(), 300ms), record.handlers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.failure.has_value(); }, 5000));
    EXPECT_EQ(record.failure->kind, WebSocketFailure::Kind::TimedOut);
    // No HTTP answer ever came, so there is no response to attach, in contrast to a refused
    // upgrade.
    EXPECT_FALSE(record.failure->response);
}

// Closing while a long frame is still being written: the peer goes on reading, so the write takes
// further steps, and its bytes must still be there.
TEST(WebSocketConnection, ACloseDuringALongWriteKeepsItsBytes) {
    ScriptedWebSocketPeer peer(
        [](PeerConnection& connection) {
            connection.accept();
            connection.waitForClientClose(5s);
        },
        ScriptedWebSocketPeer::Security::Plain, 4096);
    // Declared outside the block so that it outlives the connection and can still be checked after
    // the destructor has run.
    Record record;
    {
        WebSocketConnection connection;
        connection.open(requestFor(peer.url()), record.handlers());
        ASSERT_TRUE(QTest::qWaitFor([&] { return connection.isOpen(); }, 5000));
        connection.send(WebSocketFrameKind::Binary, QByteArray(8 << 20, 'a'),
                        [](const std::optional<WebSocketFailure>&) {});
        // Lets the 8 MiB write get under way, so that close() comes in the middle of it.
        QTest::qWait(50);
        connection.close();
        // Turns the loop while the closed connection still exists; the wait after the block does
        // the same once it has been destroyed.
        QTest::qWait(300);
    }
    QTest::qWait(300);
    // A close from this side is not reported as a failure, even with a write unfinished.
    EXPECT_FALSE(record.failure);
}

TEST(WebSocketConnection, AStalledPeerIsFoundWithinTheIdleBound) {
    struct Case {
        const char* name;
        // What the peer does once the upgrade is accepted; the hold tells a script that would
        // otherwise go on when to end.
        std::function<void(PeerConnection&, const ScriptHold&)> afterAccept;
        // Selects the expected outcome: a time-out within the idle bound, or a connection that
        // stays open.
        bool stalls;
        int leadingFrames = 0;  // small frames sent 100 ms apart before the big one
    };
    auto talkWithoutReading = [](PeerConnection& c, const ScriptHold& hold) {
        // One frame every 50 ms is about ten per idle bound of 500 ms, so the client never sees
        // incoming silence.
        while (!hold.released) {
            c.sendText("partial");
            std::this_thread::sleep_for(50ms);
        }
    };
    const std::vector<Case> cases{
        {"reads nothing after the upgrade", [](PeerConnection&, const ScriptHold& hold) { hold.wait(); }, true},
        // Frames keep coming in, so only the write that never ends shows the stall.
        {"talks but never reads", talkWithoutReading, true},
        // Writes that ended well before: the bound runs from the start of the write that stalls.
        {"reads a while, then talks but never reads",
         [&](PeerConnection& c, const ScriptHold& hold) {
             // Takes exactly the three leading frames this case sends, so those writes finish and
             // only the big one is left to stall.
             for (int i = 0; i < 3; ++i) c.receive(2s);
             talkWithoutReading(c, hold);
         },
         true, 3},
        // A peer that reads answers the pings: silence alone is no stall.
        {"reads but says nothing", [](PeerConnection& c, const ScriptHold&) { c.waitForClientClose(5s); }, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the peer because the script uses it. Locals are destroyed in reverse
        // order, so the releasing pointer sets the flag before the peer is destroyed, also when an
        // ASSERT leaves the loop body early.
        ScriptHold hold;
        ScriptedWebSocketPeer peer(
            [&](PeerConnection& connection) {
                connection.accept();
                c.afterAccept(connection, hold);
            },
            ScriptedWebSocketPeer::Security::Plain, 4096);
        // Released however the case ends, so that a failed case ends the peer's script too.
        const std::unique_ptr<ScriptHold, void (*)(ScriptHold*)> release(&hold,
                                                                          [](ScriptHold* h) { h->released = true; });
        WebSocketConnection connection;
        Record record;
        WebSocketRequest request = requestFor(peer.url());
        request.idleTimeout = 500ms;
        connection.open(request, record.handlers());
        int leadingSent = 0;
        // Seven frames 100 ms apart span about 700 ms, longer than the idle bound, so a bound
        // counted from the first write would wrongly end the healthy connection.
        for (int i = 0; i < c.leadingFrames; ++i) {
            connection.send(WebSocketFrameKind::Binary, QByteArray(16 << 10, 'l'),
                            [&](const std::optional<WebSocketFailure>& f) { leadingSent += f ? 0 : 1; });
            QTest::qWait(100);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return leadingSent == c.leadingFrames; }, 2000));
        EXPECT_FALSE(record.failure);
        // The outer optional tells whether the callback has run, the inner one how the send ended:
        // empty for success, a value for a failure.
        std::optional<std::optional<WebSocketFailure>> sent;
        // A stalled peer gets more than the socket buffers on both sides hold.
        connection.send(WebSocketFrameKind::Binary, QByteArray(c.stalls ? 8 << 20 : 64 << 10, 'a'),
                        [&](const std::optional<WebSocketFailure>& f) { sent = f; });
        if (c.stalls) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return record.failure.has_value(); }, 3000));
            EXPECT_EQ(record.failure->kind, WebSocketFailure::Kind::TimedOut);
            EXPECT_EQ(record.failure->description, QStringLiteral("The server stopped responding."));
            // The frame under way, or still queued behind a loaded network thread, is told too,
            // in the same delivery or the next.
            ASSERT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, 2000));
            // A stalled frame must end with a failure in its own callback too; otherwise its
            // sender would wait forever.
            EXPECT_TRUE(sent->has_value());
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, 10000));
            // The wait above does not end the test when it fails, so the value is looked at only
            // if it is there.
            if (sent) {
                EXPECT_FALSE(sent->has_value());
            }
            QTest::qWait(1500);  // three idle bounds of silence from the peer
            EXPECT_FALSE(record.failure);
            EXPECT_TRUE(connection.isOpen());
        }
        // Comes before close() so that a script waiting on the hold can move on.
        hold.released = true;
        connection.close();
    }
}

TEST(WebSocketConnection, NothingFiresAfterClose) {
    ScriptedWebSocketPeer peer([](PeerConnection& c) {
        c.accept();
        for (int i = 0; i < 50; ++i) c.sendText("late");
        c.close(1000);
    });
    // Held by pointer so that it can be destroyed at a chosen moment while the Record and the flag
    // live on to show a late call.
    auto connection = std::make_unique<WebSocketConnection>();
    Record record;
    bool sendFired = false;
    connection->open(requestFor(peer.url()), record.handlers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.opened.has_value(); }, 5000));
    connection->send(WebSocketFrameKind::Text, "x", [&](const auto&) { sendFired = true; });
    // Some of the 50 messages may have been delivered by now. The count is taken right before the
    // destruction with no loop turn between, so any rise after it comes from a call made too late.
    const int before = record.events;
    connection.reset();  // destroying closes without waiting
    // Deliveries already queued for this thread would run here if destroying the connection had
    // not cancelled them.
    QTest::qWait(200);
    EXPECT_EQ(record.events, before);
    EXPECT_FALSE(sendFired);
}

// A GUI thread that falls behind does not make the transport hold everything the peer sends:
// reading pauses, the peer's sends back up in the socket, and once the GUI thread catches up
// every frame arrives, in order.
TEST(WebSocketConnection, ReadingPausesWhileTheGuiThreadIsBehind) {
    constexpr int kFrames = 256;
    constexpr int kFrameBytes = 256 * 1024;  // 64 MB in all, more than the socket buffers take
    // Counted on the peer's thread and read on this one, hence atomic.
    std::atomic<int> sent = 0;
    std::mutex mutex;
    std::condition_variable allSent;
    ScriptedWebSocketPeer peer([&](PeerConnection& c) {
        c.accept();
        for (int i = 0; i < kFrames; ++i) {
            // Fills each frame with its own index; 256 frames use every byte value exactly once,
            // so a lost or swapped frame shows in its first byte.
            c.sendBinary(QByteArray(kFrameBytes, char(i)));
            ++sent;
        }
        allSent.notify_all();
        c.waitForClientClose(30s);
    });
    WebSocketConnection connection;
    Record record;
    connection.open(requestFor(peer.url()), record.handlers());
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.opened.has_value(); }, 5000));
    {
        // This thread, the GUI thread, takes nothing meanwhile.
        std::unique_lock lock(mutex);
        // Blocks without turning the event loop, so no handler can run. Running into the 3 s limit
        // is the expected result: it means the peer was stuck in a send before its last frame.
        EXPECT_FALSE(allSent.wait_for(lock, 3s, [&] { return sent == kFrames; })) << "nothing held the peer back";
    }
    EXPECT_LT(sent.load(), kFrames);
    // Turning the loop again drains what was delivered, reading resumes, and the peer can send the
    // rest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.messages.size() == kFrames; }, 30000)) << record.messages.size();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(record.messages[i].data.size(), kFrameBytes);
        // Both sides are converted to char, so the comparison also holds from 128 up, where char
        // may be negative.
        ASSERT_EQ(record.messages[i].data.front(), char(i)) << i;
    }
    EXPECT_FALSE(record.failure);
}

// Makes the test certificate authority the trusted one for the length of a test, through the
// environment variable OpenSSL reads. SetUp runs before the test body, so the variable is in place
// before a connection opens.
class TlsConnection : public testing::Test {
protected:
    void SetUp() override {
        previous_ = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", ScriptedWebSocketPeer::testCertificateAuthority().toUtf8());
    }
    void TearDown() override {
        // An empty value stands for a variable that was not set, so it is removed again instead of
        // being left behind empty.
        if (previous_.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", previous_);
    }
    QByteArray previous_;
};

TEST_F(TlsConnection, VerifiesTheHostNameAndTalksOverTls) {
    ScriptedWebSocketPeer peer(
        [](PeerConnection& c) {
            c.accept();
            // receive() may come back with nothing, in which case no echo is sent and the client's
            // wait fails.
            if (auto m = c.receive()) c.sendText("echo:" + m->data);
            c.waitForClientClose();
        },
        ScriptedWebSocketPeer::Security::Tls);

    {  // The certificate names "localhost" only: the same server by address is refused.
        QUrl byAddress = peer.url();
        // Only the host changes, so the same server and certificate are reached and the name check
        // alone can make the difference.
        byAddress.setHost(QStringLiteral("127.0.0.1"));
        WebSocketConnection connection;
        Record record;
        connection.open(requestFor(byAddress), record.handlers());
        ASSERT_TRUE(QTest::qWaitFor([&] { return record.failure.has_value(); }, 5000));
        EXPECT_EQ(record.failure->kind, WebSocketFailure::Kind::Tls) << record.failure->description.toStdString();
        EXPECT_FALSE(record.opened);
    }
    WebSocketConnection connection;
    Record record;
    connection.open(requestFor(peer.url()), record.handlers());
    connection.send(WebSocketFrameKind::Text, "hi");
    // Stops on a failure too, so that a broken handshake is reported at once with its description
    // rather than after 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !record.messages.isEmpty() || record.failure; }, 5000));
    ASSERT_FALSE(record.failure) << record.failure->description.toStdString();
    // value(0) yields a default message for an empty list, where indexing would be out of range.
    EXPECT_EQ(record.messages.value(0).data, "echo:hi");
}

}  // namespace
}  // namespace tv
