#include "platform/net/WebSocketConnection.h"
#include "base/QueuedCall.h"

#include "platform/net/NetworkThread.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QThread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>
#include <type_traits>

namespace tv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

std::optional<QByteArray> findHeader(const QList<WebSocketHeader>& headers, QByteArrayView name) {
    for (const WebSocketHeader& h : headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0) return h.value;
    return std::nullopt;
}

namespace {

// How long a close handshake may take before the socket is simply dropped.
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr std::size_t kMaxMessage = 64u * 1024u * 1024u;
// Received frames the GUI thread has not taken yet: past this the connection stops reading (the
// peer's sends back up in the socket) until the GUI thread catches up.
constexpr std::size_t kGuiBacklogBytes = 4u * 1024u * 1024u;
constexpr std::size_t kGuiBacklogFrames = 1024;

WebSocketFailure makeFailure(WebSocketFailure::Kind kind, QString description) {
    WebSocketFailure f;
    f.kind = kind;
    f.description = std::move(description);
    return f;
}

QString text(const boost::system::error_code& ec) { return QString::fromStdString(ec.message()); }

WebSocketHandshakeResponse toResponse(const websocket::response_type& res) {
    WebSocketHandshakeResponse r;
    r.status = static_cast<int>(res.result_int());
    for (const auto& field : res)
        r.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                          QByteArray(field.value().data(), qsizetype(field.value().size()))});
    return r;
}

// Runs on the GUI thread, or nowhere when the application is gone.
void postToGui(std::function<void()> f) {
    if (QCoreApplication* app = QCoreApplication::instance())
        queueCall(app, std::move(f));
}

// The request in plain standard types, made on the GUI thread: nothing implicitly shared crosses
// to the network thread.
struct Target {
    std::string host;
    int port = 0;
    std::string hostHeader;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds idleTimeout{};
};

Target targetOf(const WebSocketRequest& request, bool tls) {
    Target t;
    const QUrl& url = request.url;
    t.host = url.host(QUrl::FullyEncoded).toStdString();
    const int defaultPort = tls ? 443 : 80;
    t.port = url.port(defaultPort);
    t.hostHeader = t.host;
    if (QHostAddress(QString::fromStdString(t.host)).protocol() == QAbstractSocket::IPv6Protocol)
        t.hostHeader = "[" + t.host + "]";
    if (t.port != defaultPort) t.hostHeader += ":" + std::to_string(t.port);
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    t.target = target.toStdString();
    for (const WebSocketHeader& h : request.headers) t.headers.emplace_back(h.name.toStdString(), h.value.toStdString());
    t.timeout = request.timeout;
    t.idleTimeout = request.idleTimeout;
    return t;
}

}  // namespace

// The GUI-thread half: handlers, pending send completions, and what is known of the connection.
struct WebSocketConnection::Inbox {
    struct CoreBase;
    Handlers handlers;
    std::shared_ptr<CoreBase> core;
    std::optional<WebSocketHandshakeResponse> response;
    bool started = false;
    bool opened = false;
    bool ended = false;  // failed, or closed by us
    std::optional<WebSocketFailure> failure;
    quint64 nextSend = 1;
    std::map<quint64, SendDone> pendingSends;

    void onOpened(const WebSocketHandshakeResponse& r) {
        if (ended) return;
        response = r;
        opened = true;
        if (auto f = handlers.opened) f(r);
    }
    void onMessage(const WebSocketMessage& m) {
        if (ended) return;
        if (auto f = handlers.message) f(m);
    }
    void onSendDone(quint64 id, const std::optional<WebSocketFailure>& error) {
        // close() forgets every pending completion, so only live ones are found here.
        auto it = pendingSends.find(id);
        if (it == pendingSends.end()) return;
        SendDone done = std::move(it->second);
        pendingSends.erase(it);
        // A send that failed with the upgrade's refusal: its response is known from now on.
        if (error && error->response) response = error->response;
        if (done) done(error);
    }
    void onFailed(const WebSocketFailure& f) {
        if (ended) return;
        if (f.response) response = f.response;
        ended = true;
        failure = f;
        opened = false;
        if (auto h = handlers.failed) h(f);
    }
};

// The network-thread half. Everything here runs on the network thread.
struct WebSocketConnection::Inbox::CoreBase : std::enable_shared_from_this<CoreBase> {
    virtual ~CoreBase() = default;
    virtual void start(const Target& target) = 0;
    virtual void write(quint64 id, WebSocketFrameKind kind, QByteArray data) = 0;
    virtual void shutdown(quint16 code, QByteArray reason) = 0;
    // The GUI thread took the frames that made reading pause.
    virtual void resumeReading() = 0;

    std::weak_ptr<Inbox> inbox;

    // Sends come in through one queue the same way: a burst costs the network thread one wake-up.
    void enqueue(quint64 id, WebSocketFrameKind kind, QByteArray data) {
        bool post = false;
        {
            std::lock_guard lock(inboundMutex_);
            inbound_.push_back({id, kind, std::move(data)});
            post = !drainPosted_;
            drainPosted_ = true;
        }
        if (post) asio::post(networkContext(), [core = shared_from_this()] { core->drain(); });
    }

    // Events go out in order through one outbox; a burst of them costs the GUI thread one wake-up.
    template <class F>
    void toGui(F&& f) {
        bool post = false;
        {
            std::lock_guard lock(outboxMutex_);
            outbox_.emplace_back(std::forward<F>(f));
            post = !flushPosted_;
            flushPosted_ = true;
        }
        if (post)
            postToGui([weakCore = weak_from_this()] {
                if (auto core = weakCore.lock()) core->flush();
            });
    }

    // A received frame of `bytes` on its way to the GUI thread. False when the frames waiting
    // there are over the backlog: reading pauses, and the GUI thread's next flush resumes it.
    template <class F>
    bool frameToGui(F&& f, std::size_t bytes) {
        bool post = false;
        bool full = false;
        {
            std::lock_guard lock(outboxMutex_);
            outbox_.emplace_back(std::forward<F>(f));
            backlogBytes_ += bytes;
            ++backlogFrames_;
            full = backlogBytes_ >= kGuiBacklogBytes || backlogFrames_ >= kGuiBacklogFrames;
            if (full) readPaused_ = true;
            post = !flushPosted_;
            flushPosted_ = true;
        }
        if (post)
            postToGui([weakCore = weak_from_this()] {
                if (auto core = weakCore.lock()) core->flush();
            });
        return !full;
    }

private:
    struct Inbound {
        quint64 id;
        WebSocketFrameKind kind;
        QByteArray data;
    };

    void drain() {
        std::vector<Inbound> batch;
        {
            std::lock_guard lock(inboundMutex_);
            batch.swap(inbound_);
            drainPosted_ = false;
        }
        for (Inbound& w : batch) write(w.id, w.kind, std::move(w.data));
    }

    void flush() {
        std::vector<std::function<void(Inbox&)>> batch;
        bool resume = false;
        {
            std::lock_guard lock(outboxMutex_);
            batch.swap(outbox_);
            flushPosted_ = false;
            backlogBytes_ = 0;
            backlogFrames_ = 0;
            resume = std::exchange(readPaused_, false);
        }
        if (resume) asio::post(networkContext(), [core = shared_from_this()] { core->resumeReading(); });
        auto in = inbox.lock();
        if (!in) return;
        for (auto& event : batch) event(*in);
    }

    std::mutex inboundMutex_;
    std::vector<Inbound> inbound_;
    bool drainPosted_ = false;
    std::mutex outboxMutex_;
    std::vector<std::function<void(Inbox&)>> outbox_;
    bool flushPosted_ = false;
    std::size_t backlogBytes_ = 0;
    std::size_t backlogFrames_ = 0;
    bool readPaused_ = false;
};

namespace {

template <bool Tls>
class Core final : public WebSocketConnection::Inbox::CoreBase {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    explicit Core(asio::io_context& ioc)
        requires(!Tls)
        : ioc_(ioc), resolver_(ioc), timer_(ioc), writeTimer_(ioc), ws_(ioc) {}
    Core(asio::io_context& ioc, std::unique_ptr<ssl::context> ctx)
        requires(Tls)
        : ioc_(ioc), ctx_(std::move(ctx)), resolver_(ioc), timer_(ioc), writeTimer_(ioc), ws_(ioc, *ctx_) {}

    void start(const Target& target) override {
        host_ = target.host;
        port_ = target.port;
        hostHeader_ = target.hostHeader;
        target_ = target.target;
        headers_ = target.headers;
        idleTimeout_ = target.idleTimeout;

        auto self = shared();
        timer_.expires_after(target.timeout);
        timer_.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->opened_ || self->done_) return;
            self->timedOut_ = true;
            self->resolver_.cancel();
            beast::get_lowest_layer(self->ws_).close();
        });
        resolver_.async_resolve(host_, std::to_string(port_),
                                [self](const boost::system::error_code& ec, tcp::resolver::results_type results) {
                                    self->onResolved(ec, std::move(results));
                                });
    }

    void write(quint64 id, WebSocketFrameKind kind, QByteArray data) override {
        if (done_ || closing_) {
            WebSocketFailure f = failure_.value_or(makeFailure(WebSocketFailure::Kind::NotOpen,
                                                               QStringLiteral("The connection is closed.")));
            toGui([id, f](WebSocketConnection::Inbox& in) { in.onSendDone(id, f); });
            return;
        }
        queue_.push_back({id, kind, std::move(data)});
        if (opened_ && !writing_) writeNext();
    }

    void shutdown(quint16 code, QByteArray reason) override {
        if (closing_) return;
        closing_ = true;
        dropQueued();
        writeTimer_.cancel();
        if (done_) return;
        if (!opened_) {
            done_ = true;
            timer_.cancel();
            resolver_.cancel();
            beast::get_lowest_layer(ws_).close();
            return;
        }
        auto self = shared();
        websocket::close_reason why(static_cast<websocket::close_code>(code), beast::string_view(reason.constData(), std::size_t(reason.size())));
        ws_.async_close(why, [self](const boost::system::error_code&) {
            self->done_ = true;
            beast::get_lowest_layer(self->ws_).close();
        });
    }

private:
    std::shared_ptr<Core> shared() { return std::static_pointer_cast<Core>(shared_from_this()); }

    void onResolved(const boost::system::error_code& ec, tcp::resolver::results_type results) {
        if (closing_ || done_) return;
        if (ec) {
            if (timedOut_) return failTimedOut();
            return fail(makeFailure(WebSocketFailure::Kind::Resolve,
                                    QStringLiteral("Could not find the server %1.").arg(QString::fromStdString(host_))));
        }
        auto self = shared();
        beast::get_lowest_layer(ws_).async_connect(
            results, [self](const boost::system::error_code& ec2, const tcp::endpoint&) { self->onConnected(ec2); });
    }

    void onConnected(const boost::system::error_code& ec) {
        if (closing_ || done_) return;
        if (ec) {
            if (timedOut_) return failTimedOut();
            return fail(makeFailure(WebSocketFailure::Kind::Connect,
                                    QStringLiteral("Could not connect to the server %1: %2.")
                                        .arg(QString::fromStdString(host_), text(ec))));
        }
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        if constexpr (Tls) {
            SSL* handle = ws_.next_layer().native_handle();
            const bool isAddress = !QHostAddress(QString::fromStdString(host_)).isNull();
            if (!isAddress) SSL_set_tlsext_host_name(handle, host_.c_str());
            ws_.next_layer().set_verify_mode(ssl::verify_peer);
            ws_.next_layer().set_verify_callback(ssl::host_name_verification(host_));
            auto self = shared();
            ws_.next_layer().async_handshake(ssl::stream_base::client,
                                             [self](const boost::system::error_code& ec2) { self->onTlsDone(ec2); });
        } else {
            upgrade();
        }
    }

    void onTlsDone(const boost::system::error_code& ec) {
        if (closing_ || done_) return;
        if (ec) {
            if (timedOut_) return failTimedOut();
            QString detail = text(ec);
            if constexpr (Tls) {
                const long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
                if (verify != X509_V_OK)
                    detail = QString::fromUtf8(X509_verify_cert_error_string(verify));
            }
            return fail(makeFailure(WebSocketFailure::Kind::Tls,
                                    QStringLiteral("The secure connection to %1 failed: %2.")
                                        .arg(QString::fromStdString(host_), detail)));
        }
        upgrade();
    }

    void upgrade() {
        ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
            req.set(beast::http::field::user_agent, "Talvaron");
            for (const auto& [name, value] : headers) req.insert(name, value);
        }));
        auto self = shared();
        ws_.async_handshake(response_, hostHeader_, target_,
                            [self](const boost::system::error_code& ec) { self->onUpgraded(ec); });
    }

    void onUpgraded(const boost::system::error_code& ec) {
        if (closing_ || done_) return;
        if (ec) {
            if (timedOut_) return failTimedOut();
            WebSocketFailure f;
            if (response_.result_int() != 0) {
                f = makeFailure(WebSocketFailure::Kind::Refused,
                                QStringLiteral("The server refused the WebSocket connection."));
                f.response = toResponse(response_);
            } else {
                f = makeFailure(WebSocketFailure::Kind::Network,
                                QStringLiteral("The WebSocket upgrade failed: %1.").arg(text(ec)));
            }
            return fail(std::move(f));
        }
        timer_.cancel();
        opened_ = true;
        // Beast pings after half the idle time without a frame and gives up after all of it: a
        // peer that stopped reading, or a network that dropped silently, is found in that time.
        const bool idleBound = idleTimeout_.count() > 0;
        websocket::stream_base::timeout opt{
            kCloseWait, idleBound ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleTimeout_)
                                  : websocket::stream_base::none(),
            idleBound};
        ws_.set_option(opt);
        ws_.read_message_max(kMaxMessage);
        toGui([r = toResponse(response_)](WebSocketConnection::Inbox& in) { in.onOpened(r); });
        read();
        if (!queue_.empty()) writeNext();
    }

    void read() {
        auto self = shared();
        ws_.async_read(buffer_, [self](const boost::system::error_code& ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(const boost::system::error_code& ec) {
        if (closing_ || done_) return;
        if (ec) {
            if (ec == beast::error::timeout) return failStalled();
            if (ec == websocket::error::closed) {
                const websocket::close_reason& why = ws_.reason();
                WebSocketFailure f = makeFailure(WebSocketFailure::Kind::Closed, {});
                f.closeCode = why.code;
                f.closeReason = QString::fromUtf8(why.reason.data(), qsizetype(why.reason.size()));
                f.description = f.closeReason.isEmpty()
                                    ? QStringLiteral("The server closed the connection (code %1).").arg(f.closeCode)
                                    : QStringLiteral("The server closed the connection (code %1: %2).")
                                          .arg(f.closeCode)
                                          .arg(f.closeReason);
                return fail(std::move(f));
            }
            return fail(makeFailure(WebSocketFailure::Kind::Network,
                                    QStringLiteral("The network connection was lost: %1.").arg(text(ec))));
        }
        const auto data = buffer_.cdata();
        WebSocketMessage m{ws_.got_text() ? WebSocketFrameKind::Text : WebSocketFrameKind::Binary,
                           QByteArray(static_cast<const char*>(data.data()), qsizetype(data.size()))};
        buffer_.consume(buffer_.size());
        const std::size_t bytes = std::size_t(m.data.size());
        if (!frameToGui([m = std::move(m)](WebSocketConnection::Inbox& in) { in.onMessage(m); }, bytes)) return;
        read();
    }

    void resumeReading() override {
        if (closing_ || done_) return;
        read();
    }

    // Forgets the frames still waiting. The one under way stays until its write completes: closing
    // the socket does not stop a write whose next step is already queued, and it reads the bytes.
    void dropQueued() {
        if (writing_ && !queue_.empty())
            queue_.erase(std::next(queue_.begin()), queue_.end());
        else
            queue_.clear();
    }

    void writeNext() {
        if (queue_.empty() || writing_ || done_ || closing_) return;
        writing_ = true;
        Pending& p = queue_.front();
        ws_.text(p.kind == WebSocketFrameKind::Text);
        if (idleTimeout_.count() > 0) {
            // A peer that stops reading fills the socket's buffers and the write never ends.
            writeStarted_ = std::chrono::steady_clock::now();
            if (!writeWatch_) watchWrite(writeStarted_ + idleTimeout_);
        }
        auto self = shared();
        ws_.async_write(asio::buffer(p.data.constData(), std::size_t(p.data.size())),
                        [self](const boost::system::error_code& ec, std::size_t) { self->onWritten(ec); });
    }

    // One timer watches every write rather than one restarted per frame: at its expiry it fails a
    // write begun an idle bound ago, or waits for the current one's bound, or lapses when idle.
    void watchWrite(std::chrono::steady_clock::time_point at) {
        writeWatch_ = true;
        writeTimer_.expires_at(at);
        writeTimer_.async_wait([self = shared()](const boost::system::error_code& ec) { self->onWriteWatch(ec); });
    }

    void onWriteWatch(const boost::system::error_code& ec) {
        writeWatch_ = false;
        if (ec || !writing_ || closing_ || done_) return;
        const auto bound = writeStarted_ + idleTimeout_;
        if (std::chrono::steady_clock::now() >= bound) return failStalled();
        watchWrite(bound);
    }

    void onWritten(const boost::system::error_code& ec) {
        writing_ = false;
        if (queue_.empty()) return;  // dropped by shutdown() or fail()
        const quint64 id = queue_.front().id;
        queue_.pop_front();
        if (closing_ || done_) return;  // its completion went out with the close or the failure
        if (ec) {
            WebSocketFailure f = failure_.value_or(
                ec == beast::error::timeout
                    ? stalled()
                    : makeFailure(WebSocketFailure::Kind::Network,
                                  QStringLiteral("The network connection was lost: %1.").arg(text(ec))));
            toGui([id, f](WebSocketConnection::Inbox& in) { in.onSendDone(id, f); });
            return fail(std::move(f));
        }
        toGui([id](WebSocketConnection::Inbox& in) { in.onSendDone(id, std::nullopt); });
        writeNext();
    }

    void failTimedOut() {
        fail(makeFailure(WebSocketFailure::Kind::TimedOut, QStringLiteral("The request timed out.")));
    }

    static WebSocketFailure stalled() {
        return makeFailure(WebSocketFailure::Kind::TimedOut, QStringLiteral("The server stopped responding."));
    }
    void failStalled() { fail(stalled()); }

    void fail(WebSocketFailure f) {
        if (done_) return;
        done_ = true;
        failure_ = f;
        timer_.cancel();
        writeTimer_.cancel();
        resolver_.cancel();
        beast::get_lowest_layer(ws_).close();
        for (const Pending& p : queue_)
            toGui([id = p.id, f](WebSocketConnection::Inbox& in) { in.onSendDone(id, f); });
        dropQueued();
        toGui([f = std::move(f)](WebSocketConnection::Inbox& in) { in.onFailed(f); });
    }

    struct Pending {
        quint64 id;
        WebSocketFrameKind kind;
        QByteArray data;
    };

    asio::io_context& ioc_;
    std::unique_ptr<ssl::context> ctx_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    asio::steady_timer writeTimer_;
    websocket::stream<Next> ws_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    std::string host_;
    int port_ = 0;
    std::string hostHeader_;
    std::string target_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::chrono::milliseconds idleTimeout_{};
    std::chrono::steady_clock::time_point writeStarted_;
    bool writeWatch_ = false;  // writeTimer_ has a wait pending
    std::deque<Pending> queue_;
    std::optional<WebSocketFailure> failure_;
    bool opened_ = false;
    bool writing_ = false;
    bool done_ = false;
    bool closing_ = false;
    bool timedOut_ = false;
};

std::unique_ptr<ssl::context> makeTlsContext() {
    auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Honours SSL_CERT_FILE / SSL_CERT_DIR, so tests can bring their own CA.
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    return ctx;
}

}  // namespace

WebSocketConnection::WebSocketConnection() : inbox_(std::make_shared<Inbox>()) {}

WebSocketConnection::~WebSocketConnection() { close(); }

void WebSocketConnection::open(const WebSocketRequest& request, Handlers handlers) {
    Q_ASSERT(!inbox_->started);
    inbox_->started = true;
    inbox_->handlers = std::move(handlers);
    const QString scheme = request.url.scheme().toLower();
    if ((scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || request.url.host().isEmpty()) {
        WebSocketFailure f = makeFailure(WebSocketFailure::Kind::Connect,
                                         QStringLiteral("The address is not a WebSocket URL."));
        postToGui([weak = std::weak_ptr<Inbox>(inbox_), f] {
            if (auto in = weak.lock()) in->onFailed(f);
        });
        return;
    }
    asio::io_context& ioc = networkContext();
    std::shared_ptr<Inbox::CoreBase> core;
    if (scheme == QLatin1String("wss")) {
        std::unique_ptr<ssl::context> ctx;
        try {
            ctx = makeTlsContext();
        } catch (const std::exception& e) {
            WebSocketFailure f = makeFailure(WebSocketFailure::Kind::Tls,
                                             QStringLiteral("TLS could not be set up: %1.").arg(QString::fromUtf8(e.what())));
            postToGui([weak = std::weak_ptr<Inbox>(inbox_), f] {
                if (auto in = weak.lock()) in->onFailed(f);
            });
            return;
        }
        core = std::make_shared<Core<true>>(ioc, std::move(ctx));
    } else {
        core = std::make_shared<Core<false>>(ioc);
    }
    core->inbox = inbox_;
    inbox_->core = core;
    asio::post(ioc, [core, target = targetOf(request, scheme == QLatin1String("wss"))] { core->start(target); });
}

void WebSocketConnection::send(WebSocketFrameKind kind, QByteArray data, SendDone done) {
    const quint64 id = inbox_->nextSend++;
    inbox_->pendingSends.emplace(id, std::move(done));
    if (!inbox_->core || inbox_->ended) {
        WebSocketFailure f = inbox_->failure.value_or(
            makeFailure(WebSocketFailure::Kind::NotOpen, QStringLiteral("The connection is closed.")));
        postToGui([weak = std::weak_ptr<Inbox>(inbox_), id, f] {
            if (auto in = weak.lock()) in->onSendDone(id, f);
        });
        return;
    }
    inbox_->core->enqueue(id, kind, std::move(data));
}

void WebSocketConnection::close(quint16 code, const QByteArray& reason) {
    Inbox& in = *inbox_;
    if (!in.ended) {
        in.ended = true;
        in.opened = false;
    }
    in.handlers = {};
    in.pendingSends.clear();
    if (auto core = std::exchange(in.core, nullptr))
        asio::post(networkContext(), [core, code, reason] { core->shutdown(code, reason); });
}

const std::optional<WebSocketHandshakeResponse>& WebSocketConnection::handshakeResponse() const {
    return inbox_->response;
}

bool WebSocketConnection::isOpen() const { return inbox_->opened && !inbox_->ended; }

}  // namespace tv
