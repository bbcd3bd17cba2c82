#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class QTcpSocket;

namespace tv::test {

// One HTTP/1.1 request as a loopback server read it.
struct HttpWireRequest {
    QByteArray method;
    QString target;  // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;  // names as sent
    QByteArray body;

    // Case-insensitive; empty when missing.
    QByteArray header(const QByteArray& name) const;
};

// Takes one complete request (headers and a Content-Length body) off the front of `buffer`;
// none while it is incomplete. Chunked bodies are not supported (clients here never send them).
std::optional<HttpWireRequest> takeHttpRequest(QByteArray& buffer);

// The status line and headers of a response whose body is `bodySize` bytes.
QByteArray httpResponseHead(int status, qint64 bodySize, const QByteArray& contentType,
                            const QList<QPair<QByteArray, QByteArray>>& extraHeaders = {});

// Writes a whole response and closes the connection once it is sent. `cut` >= 0 sends the
// full Content-Length but only that many body bytes.
void writeHttpResponse(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType,
                       const QList<QPair<QByteArray, QByteArray>>& extraHeaders = {}, qint64 cut = -1);

}  // namespace tv::test
