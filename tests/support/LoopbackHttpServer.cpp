/*
 * Plays scripted HTTP replies over real sockets. Each connection collects bytes in buffers_ until
 * a request is complete; the request is then recorded, marked as owed and matched to a script by
 * path. The reply goes through answer(), at once or after a delay, and that clears the owed mark.
 * A disconnect while the mark is still set counts as abandoned by the client.
 */
#include "support/LoopbackHttpServer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace tv::test {

LoopbackHttpServer::LoopbackHttpServer() : server_(new QTcpServer(this)) {
    // Port 0 lets the system pick a free port, which baseUrl() reports.
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort());
}

void LoopbackHttpServer::setReply(const QString& path, const ScriptedHttpReply& reply) {
    scripts_[path] = {reply};
}

void LoopbackHttpServer::queueReply(const QString& path, const ScriptedHttpReply& reply) {
    scripts_[path].append(reply);
}

void LoopbackHttpServer::onConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            // take() gives false when there is no entry. As answer() removes the entry first,
            // closings by the server are not counted, while a stalled or still delayed reply is.
            if (owed_.take(socket)) {
                ++abandoned_;
                emit clientAbandoned();
            }
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    std::optional<HttpWireRequest> request = takeHttpRequest(buffer);
    if (!request) return;
    // The script is found without the query: "/a?x=1" looks up "/a", while the recorded target
    // keeps it all.
    const QString path = QUrl(request->target).path();
    requests_.append(*request);
    owed_[socket] = true;
    emit requestReceived();

    // Looked up after the signal, so a directly connected slot can still set the script for this
    // request.
    auto it = scripts_.find(path);
    if (it == scripts_.end() || it->isEmpty()) {
        answer(socket, ScriptedHttpReply::json(404, R"({"error":"no script for this path"})"));
        return;
    }
    // Copied, since takeFirst changes the list. A queue of A, B answers A, B, B and so on.
    const ScriptedHttpReply reply = it->size() > 1 ? it->takeFirst() : it->first();
    if (reply.mode == ScriptedHttpReply::Mode::Stall) return;
    if (reply.delayMs > 0) {
        // The client may hang up during the delay and the socket be deleted; the guard then
        // becomes null.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState) answer(guard, reply);
        });
        return;
    }
    answer(socket, reply);
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const ScriptedHttpReply& reply) {
    owed_.remove(socket);
    switch (reply.mode) {
        case ScriptedHttpReply::Mode::Drop:
            socket->disconnectFromHost();
            return;
        case ScriptedHttpReply::Mode::Cut:
            writeHttpResponse(socket, reply.status, reply.body, reply.contentType, reply.headers, reply.cutAfter);
            return;
        case ScriptedHttpReply::Mode::Drip:
            drip(socket, reply);
            return;
        default:
            writeHttpResponse(socket, reply.status, reply.body, reply.contentType, reply.headers);
    }
}

void LoopbackHttpServer::drip(QTcpSocket* socket, const ScriptedHttpReply& reply) {
    socket->write(httpResponseHead(reply.status, reply.body.size(), reply.contentType, reply.headers));
    auto* timer = new QTimer(socket);  // stops with the connection
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = reply.body] {
        // Checked before each write, so a 3-byte body takes three ticks to send and the fourth
        // closes the connection.
        if (socket->state() != QAbstractSocket::ConnectedState || *sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(reply.dripIntervalMs);
}

}  // namespace tv::test
