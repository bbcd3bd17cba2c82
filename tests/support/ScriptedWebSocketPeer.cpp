/*
 * Runs a WebSocket server whose behaviour on each connection is a function given by the test. One
 * thread accepts sockets; each accepted socket gets a thread and an io_context of its own, where
 * the TLS handshake, if asked for, and the upgrade request come first, then the script, then a
 * drop if the connection is still open. The script's network operations go through
 * Connection::run, which drives one at a time until it ends, times out or the peer shuts down.
 * Requests, frames and the count of finished connections gather in Shared under one mutex, where
 * the test reads them.
 */
#include "support/ScriptedWebSocketPeer.h"
#include "support/TreePaths.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <type_traits>

namespace tv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// Looks at the flag every 10 ms, so a release is noticed with that much delay. It returns the same
// way on release and on timeout; a caller that cares has to read released itself.
void ScriptHold::wait(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!released && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

QString PeerRequest::path() const {
    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?x=1" gives "/a?b".
    const qsizetype q = target.indexOf('?');
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QByteArray PeerRequest::rawQuery() const {
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QUrlQuery PeerRequest::query() const {
    QUrlQuery out;
    // Split before decoding, so that an encoded "&" or "=" inside a value does not separate
    // anything. An empty query still yields one empty piece, which the check below skips, as it
    // does the gap in "a=1&&b=2".
    for (const QByteArray& pair : rawQuery().split('&')) {
        if (pair.isEmpty()) continue;
        // Splits at the first "=": "a=b=c" is the name "a" with the value "b=c", and a bare "a"
        // gets an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Kept encoded inside the QUrlQuery so that a decoded "+" or "&" survives.
        out.addQueryItem(QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value));
    }
    return out;
}

// Owned jointly by the peer and its acceptor thread. The script, the security mode and the TLS
// context are set before that thread starts and not changed after, so they are read without the
// lock. Connections may call the one script object at the same time, so state it captures needs
// its own synchronisation.
struct ScriptedWebSocketPeer::Shared {
    Script script;
    Security security;
    std::unique_ptr<ssl::context> tls;
    asio::io_context acceptorContext;
    // Built on the context above it, so the order of these two members matters, for destruction as
    // well.
    tcp::acceptor acceptor{acceptorContext};
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable finishedChanged;
    std::vector<PeerRequest> requests;
    QList<WebSocketMessage> received;
    // Threads stay here after they finish, until the destructor joins them; connectionCount()
    // relies on that.
    std::vector<std::thread> connections;
    int finished = 0;

    void record(const WebSocketMessage& m) {
        std::lock_guard lock(mutex);
        received.append(m);
    }
    void recordRequest(const PeerRequest& r) {
        std::lock_guard lock(mutex);
        requests.push_back(r);
    }
    void accept();
};

namespace {

QString certificateDirectory() { return tv::test::buildTreePath(TALVARON_TEST_CERTIFICATES); }

// One implementation for both kinds of socket: the WebSocket layer sits on a plain TCP stream or
// on TLS over one. Where the code needs the socket itself it asks for the lowest layer, which is
// the TCP stream in either case.
template <bool Tls>
class Connection final : public PeerConnection {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    Connection(std::shared_ptr<asio::io_context> ioc, tcp::socket socket, ScriptedWebSocketPeer::Shared& shared)
        requires(!Tls)
        : ioc_(std::move(ioc)), ws_(std::move(socket)), shared_(shared) {}
    // Needs the TLS context, which the peer creates only for Security::Tls.
    Connection(std::shared_ptr<asio::io_context> ioc, tcp::socket socket, ScriptedWebSocketPeer::Shared& shared)
        requires(Tls)
        : ioc_(std::move(ioc)), ws_(std::move(socket), *shared.tls), shared_(shared) {}

    // TLS handshake and the upgrade request; false when either failed.
    bool begin() {
        bool ok = true;
        if constexpr (Tls) {
            ok = run([&](auto done) { ws_.next_layer().async_handshake(ssl::stream_base::server, done); },
                     std::chrono::seconds(5));
            if (!ok) return false;
        }
        // The request is read as plain HTTP, ahead of the WebSocket layer, so that the script can
        // look at it and then choose between accept, refuse and leaving it unanswered.
        ok = run([&](auto done) { http::async_read(ws_.next_layer(), buffer_, upgrade_, done); },
                 std::chrono::seconds(5));
        if (!ok) return false;
        request_.target = QByteArray(upgrade_.target().data(), qsizetype(upgrade_.target().size()));
        for (const auto& field : upgrade_)
            request_.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                     QByteArray(field.value().data(), qsizetype(field.value().size()))});
        // Recorded before the script runs, so requests() also lists upgrades that are refused or
        // left unanswered.
        shared_.recordRequest(request_);
        return true;
    }

    const PeerRequest& request() const override { return request_; }

    void accept(const QList<WebSocketHeader>& extraHeaders) override {
        // A copy captured by the decorator outlives the stream (LeakSanitizer), so the headers
        // live here and the decorator holds a pointer only.
        extraHeaders_ = extraHeaders;
        ws_.set_option(websocket::stream_base::decorator([headers = &extraHeaders_](websocket::response_type& res) {
            for (const WebSocketHeader& h : *headers)
                res.insert(beast::string_view(h.name.constData(), std::size_t(h.name.size())),
                           beast::string_view(h.value.constData(), std::size_t(h.value.size())));
        }));
        // 64 MiB; a larger message makes the read fail.
        ws_.read_message_max(64u * 1024u * 1024u);
        accepted_ = run([&](auto done) { ws_.async_accept(upgrade_, done); }, std::chrono::seconds(5));
        // The two flags part ways later: open_ falls when the connection ends, while accepted_
        // stays set and tells waitForClientClose which kind of wait applies.
        open_ = accepted_;
    }

    void refuse(int status, const QList<WebSocketHeader>& headers, const QByteArray& body) override {
        http::response<http::string_body> res{static_cast<http::status>(status), upgrade_.version()};
        for (const WebSocketHeader& h : headers)
            res.insert(beast::string_view(h.name.constData(), std::size_t(h.name.size())),
                       beast::string_view(h.value.constData(), std::size_t(h.value.size())));
        res.body() = body.toStdString();
        // Sets Content-Length from the body, so the client knows where the answer ends.
        res.prepare_payload();
        // Written to the layer below the WebSocket stream, since no upgrade took place.
        run([&](auto done) { http::async_write(ws_.next_layer(), res, done); }, std::chrono::seconds(5));
        drop();
    }

    std::optional<WebSocketMessage> receive(std::chrono::milliseconds timeout) override {
        if (!open_) return std::nullopt;
        beast::flat_buffer buffer;
        boost::system::error_code error;
        const bool ok = run(
            [&](auto done) {
                // run reports just success or failure, so the error code is kept here as well, to
                // tell a close frame from other endings.
                ws_.async_read(buffer, [&error, done](const boost::system::error_code& ec, std::size_t n) mutable {
                    error = ec;
                    done(ec, n);
                });
            },
            timeout);
        if (!ok) {
            if (error == websocket::error::closed) clientCloseCode_ = ws_.reason().code;
            // A read cancelled at the timeout reports an error too. After that the connection
            // counts as closed, and later receives and sends return at once.
            if (error) open_ = false;
            return std::nullopt;
        }
        const auto data = buffer.cdata();
        WebSocketMessage m{ws_.got_text() ? WebSocketFrameKind::Text : WebSocketFrameKind::Binary,
                           QByteArray(static_cast<const char*>(data.data()), qsizetype(data.size()))};
        // Frames are recorded as they are read here: one that the client sent but no receive
        // picked up does not appear in received().
        shared_.record(m);
        return m;
    }

    void sendText(const QByteArray& text) override { write(text, true); }
    void sendBinary(const QByteArray& bytes) override { write(bytes, false); }

    void close(int code, const QByteArray& reason) override {
        if (!open_) return;
        websocket::close_reason why(static_cast<websocket::close_code>(code),
                                    beast::string_view(reason.constData(), std::size_t(reason.size())));
        // Beast sends the close frame and then reads until the client's own arrives, discarding
        // data frames on the way, so those are not recorded. clientCloseCode_ is not set here
        // either; only receive does that.
        run([&](auto done) { ws_.async_close(why, done); }, std::chrono::seconds(2));
        open_ = false;
        drop();
    }

    void drop() override {
        open_ = false;
        // The client may be gone already, so a failing shutdown is ignored. This acts on the TCP
        // socket, so a TLS client gets no closing alert either.
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    bool waitForClientClose(std::chrono::milliseconds timeout) override {
        if (!accepted_) {  // an upgrade left unanswered: wait for the client to hang up
            char scratch[512];
            boost::system::error_code error;
            // What the client still sends is read and thrown away until a read fails, as it does
            // at the end of the stream. The timeout applies to each read anew.
            while (!error) {
                if (!run(
                        [&](auto done) {
                            beast::get_lowest_layer(ws_).socket().async_read_some(
                                asio::buffer(scratch), [&error, done](const boost::system::error_code& ec,
                                                                      std::size_t n) mutable {
                                    error = ec;
                                    // The error is passed on as success, so that run returns false
                                    // only for a timeout or a shutdown, and the loop condition
                                    // sees the hang-up through error.
                                    done(boost::system::error_code{}, n);
                                });
                        },
                        timeout))
                    return false;
            }
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (open_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            receive(left);
        }
        return true;
    }

    int clientCloseCode() const override { return clientCloseCode_; }

    bool isOpen() const { return open_; }

private:
    // Runs one asynchronous operation to its end or the timeout (or the peer's shutdown), on this
    // connection's own context. The handler takes (error_code[, size]).
    template <class Start>
    bool run(Start start, std::chrono::milliseconds timeout) {
        bool finished = false;
        boost::system::error_code result;
        // The handler writes to locals of this call, and the operations use buffers of the
        // callers. That is why run must not return before the handler has been called, even after
        // a timeout.
        start([&](const boost::system::error_code& ec, auto&&...) {
            finished = true;
            result = ec;
        });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A context that ran out of work stays stopped and would run nothing more, so it is
        // restarted before each use.
        ioc_->restart();
        while (!finished && std::chrono::steady_clock::now() < deadline && !shared_.stopping) {
            // Runs in slices of 20 ms so that a shutdown of the peer is noticed soon, even during
            // a long timeout.
            ioc_->run_for(std::chrono::milliseconds(20));
            if (ioc_->stopped()) ioc_->restart();
        }
        if (!finished) {
            // Cancelling makes the pending operation complete with an error; the loop below runs
            // the context until that handler has been called, after which the locals may go.
            beast::get_lowest_layer(ws_).cancel();
            ioc_->restart();
            while (!finished) ioc_->run_one();
            return false;
        }
        return !result;
    }

    void write(const QByteArray& data, bool text) {
        if (!open_) return;
        ws_.text(text);
        // The bytes are not copied, which works because run waits for the write to end. Its result
        // is ignored: a write that fails or gets stuck for 5 seconds leaves open_ as it was.
        run([&](auto done) { ws_.async_write(asio::buffer(data.constData(), std::size_t(data.size())), done); },
            std::chrono::seconds(5));
    }

    // Declared before the stream, so that it is destroyed after it: the socket needs its context
    // until the end.
    std::shared_ptr<asio::io_context> ioc_;
    websocket::stream<Next> ws_;
    ScriptedWebSocketPeer::Shared& shared_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> upgrade_;
    PeerRequest request_;
    QList<WebSocketHeader> extraHeaders_;
    bool accepted_ = false;
    bool open_ = false;
    int clientCloseCode_ = 0;
};

// The body of a connection's thread. If the handshake or the upgrade request fails, the script is
// not run.
template <bool Tls>
void serve(std::shared_ptr<asio::io_context> ioc, tcp::socket socket, ScriptedWebSocketPeer::Shared& shared) {
    socket.set_option(tcp::no_delay(true));
    Connection<Tls> connection(ioc, std::move(socket), shared);
    if (connection.begin()) shared.script(connection);
    // A script may simply return; the client then sees the connection break without a close frame.
    if (connection.isOpen()) connection.drop();
}

}  // namespace

void ScriptedWebSocketPeer::Shared::accept() {
    // The new socket is bound to this context, not to the acceptor's, so that the connection's own
    // thread can drive it alone.
    auto ioc = std::make_shared<asio::io_context>(1);
    acceptor.async_accept(*ioc, [this, ioc](const boost::system::error_code& ec, tcp::socket socket) {
        // Returning without another accept leaves the acceptor's context without work, so its
        // run() returns and the thread can be joined.
        if (ec || stopping) return;
        // Held until the thread is in the list. The thread needs the same lock to count itself
        // finished, so finished does not get ahead of the connections listed.
        std::lock_guard lock(mutex);
        connections.emplace_back([this, ioc, s = std::move(socket)]() mutable {
            if (security == Security::Tls)
                serve<true>(ioc, std::move(s), *this);
            else
                serve<false>(ioc, std::move(s), *this);
            std::lock_guard lock2(mutex);
            // Also reached when the handshake or the upgrade request failed, so waitForScripts
            // counts such connections too.
            ++finished;
            finishedChanged.notify_all();
        });
        accept();
    });
}

ScriptedWebSocketPeer::ScriptedWebSocketPeer(Script script, Security security, int receiveBuffer)
    : shared_(std::make_shared<Shared>()) {
    shared_->script = std::move(script);
    shared_->security = security;
    if (security == Security::Tls) {
        shared_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        const QString dir = certificateDirectory();
        shared_->tls->use_certificate_chain_file((dir + QStringLiteral("/server.pem")).toStdString());
        shared_->tls->use_private_key_file((dir + QStringLiteral("/server.key")).toStdString(), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, so peers can run side by side; the number is read
    // back after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    shared_->acceptor.open(endpoint.protocol());
    shared_->acceptor.set_option(asio::socket_base::reuse_address(true));
    // Set before listen(), so that accepted sockets start with it and their window stays small.
    if (receiveBuffer > 0) shared_->acceptor.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    shared_->acceptor.bind(endpoint);
    shared_->acceptor.listen();
    port_ = shared_->acceptor.local_endpoint().port();
    // The first accept has to be pending before the thread starts, because run() returns at once
    // when there is no work.
    shared_->accept();
    acceptor_ = std::thread([s = shared_] { s->acceptorContext.run(); });
}

ScriptedWebSocketPeer::~ScriptedWebSocketPeer() {
    // Set first: operations in progress on the connection threads then give up within about 20 ms,
    // and later ones fail.
    shared_->stopping = true;
    // The close is posted so that it happens on the thread that uses the acceptor. It cancels the
    // pending accept.
    asio::post(shared_->acceptorContext, [s = shared_] {
        boost::system::error_code ignored;
        s->acceptor.close(ignored);
    });
    // After this no connection can be added, so the list taken below is complete.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        // Taken out under the lock but joined without it, since each thread needs the lock to
        // finish. A script waiting in a ScriptHold is not woken by the shutdown, so the join lasts
        // until its release or its limit.
        threads.swap(shared_->connections);
    }
    for (std::thread& t : threads) t.join();
}

QUrl ScriptedWebSocketPeer::url(const QString& path) const {
    const bool tls = shared_->security == Security::Tls;
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"),
                         tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                    .arg(port_)
                    .arg(path));
}

std::vector<PeerRequest> ScriptedWebSocketPeer::requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

QList<WebSocketMessage> ScriptedWebSocketPeer::received() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->received;
}

int ScriptedWebSocketPeer::connectionCount() const {
    std::lock_guard lock(shared_->mutex);
    // Counts the connections accepted so far, whether or not they are still open or got through
    // the handshake.
    return int(shared_->connections.size());
}

bool ScriptedWebSocketPeer::waitForScripts(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    // The count is a total over the peer's lifetime, so n includes connections that finished
    // before this call; if enough have, it returns at once.
    return shared_->finishedChanged.wait_for(lock, timeout, [&] { return shared_->finished >= n; });
}

QString ScriptedWebSocketPeer::testCertificateAuthority() { return certificateDirectory() + QStringLiteral("/ca.pem"); }

}  // namespace tv::test
