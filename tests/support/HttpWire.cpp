/*
 * Turns raw socket bytes into requests and writes responses back, for servers that read a TCP
 * stream piecemeal. The caller appends what arrives to its own buffer and calls takeHttpRequest
 * after each read until it yields a request. Answers go out through writeHttpResponse, which
 * builds on httpResponseHead; a caller that paces the body itself can send the head alone.
 */
#include "support/HttpWire.h"

#include <QTcpSocket>

namespace tv::test {

QByteArray HttpWireRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

std::optional<HttpWireRequest> takeHttpRequest(QByteArray& buffer) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return std::nullopt;
    // Splitting on the line feed leaves a carriage return at the end of each line, which trimmed()
    // takes off below.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    HttpWireRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = QString::fromUtf8(requestLine.value(1));
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
    }
    const qsizetype bodyStart = headerEnd + 4;
    // The buffer is untouched until the body is complete, so a later call parses it again from the
    // start. With Content-Length 10 and 4 bytes after the blank line, this returns none.
    if (buffer.size() - bodyStart < length) return std::nullopt;
    request.body = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    return request;
}

QByteArray httpResponseHead(int status, qint64 bodySize, const QByteArray& contentType,
                            const QList<QPair<QByteArray, QByteArray>>& extraHeaders) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    for (const auto& h : extraHeaders) head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

void writeHttpResponse(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType,
                       const QList<QPair<QByteArray, QByteArray>>& extraHeaders, qint64 cut) {
    socket->write(httpResponseHead(status, body.size(), contentType, extraHeaders));
    // The head was built from body.size(), so a 100-byte body with cut 10 announces 100 bytes and
    // sends 10.
    socket->write(cut >= 0 ? body.left(cut) : body);
    // Qt sends the bytes still waiting to be written before it closes.
    socket->disconnectFromHost();
}

}  // namespace tv::test
