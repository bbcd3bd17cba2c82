#pragma once

#include "support/HttpWire.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace tv::test {

// What the server does with a request for one path.
struct ScriptedHttpReply {
    enum class Mode {
        Answer,  // send status and body (after delayMs)
        Stall,   // read the request, never answer, keep the connection open
        Drop,    // close the connection without answering
        Cut,     // announce the whole body, send cutAfter bytes of it, close
        Drip,    // send the head at once, then the body one byte every dripIntervalMs
    };
    Mode mode = Mode::Answer;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    qint64 cutAfter = 0;
    int dripIntervalMs = 1000;

    static ScriptedHttpReply json(int status, QByteArray body) {
        ScriptedHttpReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static ScriptedHttpReply stall() {
        ScriptedHttpReply r;
        r.mode = Mode::Stall;
        return r;
    }
    static ScriptedHttpReply drip(QByteArray body, int intervalMs) {
        ScriptedHttpReply r = json(200, std::move(body));
        r.mode = Mode::Drip;
        r.dripIntervalMs = intervalMs;
        return r;
    }
    static ScriptedHttpReply redirect(int status, const QString& location) {
        ScriptedHttpReply r = json(status, {});
        r.headers = {{"Location", location.toUtf8()}};
        return r;
    }
    static ScriptedHttpReply drop() {
        ScriptedHttpReply r;
        r.mode = Mode::Drop;
        return r;
    }
};

// An HTTP/1.1 server on 127.0.0.1 for tests: scripted replies by path (a queue per path whose
// last entry repeats; 404 for paths without a script), every request recorded, and a count of
// clients that hung up before they were answered. One request per connection. Runs on the thread
// it was made on, whose event loop must turn.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // Replaces the script of `path` (path only, no query) with this one reply.
    void setReply(const QString& path, const ScriptedHttpReply& reply);
    // Appends to the script of `path`: replies are used in order, the last one repeats.
    void queueReply(const QString& path, const ScriptedHttpReply& reply);

    const QList<HttpWireRequest>& requests() const { return requests_; }
    // Connections the client closed while the server still owed an answer.
    int abandonedByClient() const { return abandoned_; }

signals:
    void requestReceived();
    void clientAbandoned();

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const ScriptedHttpReply& reply);
    void drip(QTcpSocket* socket, const ScriptedHttpReply& reply);

    QTcpServer* server_;
    QHash<QString, QList<ScriptedHttpReply>> scripts_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QHash<QTcpSocket*, bool> owed_;
    QList<HttpWireRequest> requests_;
    int abandoned_ = 0;
};

}  // namespace tv::test
