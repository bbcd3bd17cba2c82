#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

struct WebSocketHeader {
    QByteArray name;
    QByteArray value;
    friend bool operator==(const WebSocketHeader&, const WebSocketHeader&) = default;
};

// The first header of that name (case-insensitive), or none.
std::optional<QByteArray> findHeader(const QList<WebSocketHeader>& headers, QByteArrayView name);

// The HTTP response to the upgrade request: 101 on success, the refusal's status otherwise.
struct WebSocketHandshakeResponse {
    int status = 0;
    QList<WebSocketHeader> headers;
    // The first header of that name (case-insensitive); empty when there is none.
    QByteArray header(QByteArrayView name) const { return findHeader(headers, name).value_or(QByteArray()); }
    bool hasHeader(QByteArrayView name) const { return findHeader(headers, name).has_value(); }
};

struct WebSocketRequest {
    QUrl url;  // ws:// or wss://
    QList<WebSocketHeader> headers;  // sent in this order with the upgrade request
    // Resolve, connect, TLS and the upgrade together.
    std::chrono::milliseconds timeout{60000};
    // Once open: nothing received for this long (a ping goes out halfway, so a live peer's pong
    // counts), or a frame still not written after it, ends the connection as stalled. Zero: none.
    std::chrono::milliseconds idleTimeout{60000};
};

enum class WebSocketFrameKind { Text, Binary };

struct WebSocketMessage {
    WebSocketFrameKind kind = WebSocketFrameKind::Text;
    QByteArray data;
};

// Why a connection (or a send on it) failed. `description` is a complete sentence.
struct WebSocketFailure {
    enum class Kind {
        Resolve,    // host name not found
        Connect,    // TCP connection refused or unreachable
        Tls,        // TLS handshake or certificate/host name check failed
        Refused,    // the server answered the upgrade with another status (see response)
        TimedOut,   // the request's timeout passed before the upgrade completed, or the open
                    // connection stalled (idleTimeout)
        Closed,     // the peer closed the WebSocket (closeCode, closeReason)
        Network,    // the connection broke (reset, end of stream, protocol violation)
        NotOpen,    // a send on a connection that is closed or failed
    };
    Kind kind = Kind::Network;
    QString description;
    // The upgrade response, when one arrived before the failure.
    std::optional<WebSocketHandshakeResponse> response;
    int closeCode = 0;
    QString closeReason;
};

// One client WebSocket connection over Boost.Beast (TLS through OpenSSL for wss://, with the
// certificate chain and the host name checked and SNI set).
//
// Threads: the I/O runs on the one network thread shared by every connection; every handler
// and send completion is delivered on the GUI (application) thread, in the order the network
// thread saw them. Create, use and destroy a connection on the GUI thread. Once close() was
// called or the connection object is gone, no handler or completion fires any more; destroying
// it closes the socket without waiting for the peer.
class WebSocketConnection {
public:
    struct Handlers {
        std::function<void(const WebSocketHandshakeResponse&)> opened;
        std::function<void(const WebSocketMessage&)> message;
        // Once, when the connection ends other than by close(): a refused or failed upgrade, a
        // close by the peer, a broken connection. Nothing fires after it.
        std::function<void(const WebSocketFailure&)> failed;
    };
    using SendDone = std::function<void(const std::optional<WebSocketFailure>&)>;

    WebSocketConnection();
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Once per connection.
    void open(const WebSocketRequest& request, Handlers handlers);

    // Frames leave in call order; one write is on the wire at a time. A frame sent before the
    // upgrade completed waits for it (and fails with the upgrade's failure). `done` gets none on
    // success.
    void send(WebSocketFrameKind kind, QByteArray data, SendDone done = {});

    // Sends a close frame with the code (when the upgrade completed) and drops the connection
    // after a short wait for the peer's answer; never blocks. Harmless more than once.
    void close(quint16 code = 1001, const QByteArray& reason = {});

    // The upgrade response once one arrived (success or refusal).
    const std::optional<WebSocketHandshakeResponse>& handshakeResponse() const;
    bool isOpen() const;

    struct Inbox;  // internal: the GUI-thread half

private:
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace tv
