#pragma once

#include "platform/net/WebSocketConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tv::test {

// Keeps a peer's script waiting (reading nothing) until the test releases it, at most `limit`.
struct ScriptHold {
    std::atomic<bool> released{false};
    void wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
};

// The upgrade request a peer received.
struct PeerRequest {
    QByteArray target;  // path and query as sent
    QList<WebSocketHeader> headers;
    QByteArray header(QByteArrayView name) const { return findHeader(headers, name).value_or(QByteArray()); }
    bool hasHeader(QByteArrayView name) const { return findHeader(headers, name).has_value(); }
    QString path() const;
    // The query decoded the way a server reads it ("+" stays "+", %XX decoded).
    QUrlQuery query() const;
    // The raw query text after "?", undecoded.
    QByteArray rawQuery() const;
};

// One accepted TCP connection, driven by a script on its own thread. Every call blocks that
// thread; none may be made from elsewhere.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    virtual const PeerRequest& request() const = 0;
    // Answers the upgrade with 101 (plus the given headers).
    virtual void accept(const QList<WebSocketHeader>& extraHeaders = {}) = 0;
    // Answers the upgrade with another status and closes the connection.
    virtual void refuse(int status, const QList<WebSocketHeader>& headers = {}, const QByteArray& body = {}) = 0;
    // The next data frame; none when the client closed, the connection broke or the time passed.
    virtual std::optional<WebSocketMessage> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
    virtual void sendText(const QByteArray& text) = 0;
    virtual void sendBinary(const QByteArray& bytes) = 0;
    // A close frame with this code and reason, then waits briefly for the client's answer.
    virtual void close(int code, const QByteArray& reason = {}) = 0;
    // Drops the TCP connection without a close frame.
    virtual void drop() = 0;
    // Reads (and records) frames until the client closes or drops; true when it did in time.
    virtual bool waitForClientClose(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
    // The client's close code, once it closed with a close frame.
    virtual int clientCloseCode() const = 0;
};

// A WebSocket server on 127.0.0.1 for tests, one Boost.Beast server for every protocol: each
// connection runs the script on a thread of its own. Plain (ws://) or TLS (wss://, with the
// test CA's certificate for "localhost"; point SSL_CERT_FILE at testCertificateAuthority()).
// Everything a connection received is recorded.
class ScriptedWebSocketPeer {
public:
    using Script = std::function<void(PeerConnection&)>;
    enum class Security { Plain, Tls };

    // `receiveBuffer`: the accepted sockets' receive buffer in bytes (0: the system's), small for
    // a peer that stops reading, so that the client's writes back up at once.
    explicit ScriptedWebSocketPeer(Script script, Security security = Security::Plain, int receiveBuffer = 0);
    ~ScriptedWebSocketPeer();
    ScriptedWebSocketPeer(const ScriptedWebSocketPeer&) = delete;
    ScriptedWebSocketPeer& operator=(const ScriptedWebSocketPeer&) = delete;

    quint16 port() const { return port_; }
    // "ws://127.0.0.1:<port><path>", or "wss://localhost:<port><path>".
    QUrl url(const QString& path = QStringLiteral("/")) const;

    std::vector<PeerRequest> requests() const;
    // Frames received, over all connections, in arrival order.
    QList<WebSocketMessage> received() const;
    int connectionCount() const;
    // Blocks until `n` connections' scripts have returned (or the time passed).
    bool waitForScripts(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The PEM file of the CA that signed the TLS peer's certificate.
    static QString testCertificateAuthority();

    // Used by the connection threads.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    quint16 port_ = 0;
    std::thread acceptor_;
};

}  // namespace tv::test
