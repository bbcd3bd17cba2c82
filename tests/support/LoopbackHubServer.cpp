/*
 * Serves a file list and file contents from in-memory repositories over plain HTTP. Bytes gather
 * per socket in pending_ until a request is complete; a GET is then logged and respond() picks one
 * of two routes by the shape of its path. Misbehaviour such as cuts, stalls and trickles is keyed
 * by file path alone, so it applies to that path in every repository. It is looked up when the
 * download arrives, so it must be set before then.
 */
#include "support/LoopbackHubServer.h"

#include "support/HttpWire.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tv::test {

LoopbackHubServer::LoopbackHubServer() : server_(new QTcpServer(this)) {
    server_->listen(QHostAddress::LocalHost, 0);
    connect(server_, &QTcpServer::newConnection, this, &LoopbackHubServer::onConnection);
}

LoopbackHubServer::~LoopbackHubServer() = default;

QString LoopbackHubServer::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort());
}

void LoopbackHubServer::addFile(const QString& repoId, const QString& path, const QByteArray& content) {
    // The first mention of a repository creates it with the default commit; setCommit and listOnly
    // do the same.
    repos_[repoId].files.insert(path, content);
}

void LoopbackHubServer::addFileFromDisk(const QString& repoId, const QString& path,
                                        const QString& localPath) {
    QFile file(localPath);
    // A file that can't be opened adds nothing, so its download answers 404 unless the path was
    // added otherwise.
    if (file.open(QIODevice::ReadOnly)) addFile(repoId, path, file.readAll());
}

void LoopbackHubServer::setCommit(const QString& repoId, const QString& commit) {
    repos_[repoId].commit = commit;
}

void LoopbackHubServer::listOnly(const QString& repoId, const QString& path) {
    repos_[repoId].listedOnly << path;
}

void LoopbackHubServer::cutAfter(const QString& path, qint64 bytes) {
    if (bytes < 0)
        cuts_.remove(path);
    else
        cuts_.insert(path, bytes);
}

// Picks from the logged targets, so refused and repeated downloads are included.
QStringList LoopbackHubServer::fileRequests() const {
    QStringList out;
    for (const QString& r : requests_)
        if (r.contains(QStringLiteral("/resolve/"))) out << r;
    return out;
}

void LoopbackHubServer::onConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHubServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const std::optional<HttpWireRequest> request = takeHttpRequest(buffer);
    if (!request) return;
    // Anything sent after the first request is dropped, in keeping with one request per
    // connection.
    buffer.clear();
    if (request->method != "GET") {
        send(socket, 405, "method not allowed", "text/plain");
        return;
    }
    // Logged before routing, so targets that end in 404 are listed; other methods than GET are
    // not.
    requests_ << request->target;
    respond(socket, request->target);
}

void LoopbackHubServer::respond(QTcpSocket* socket, const QString& target) {
    const QUrl url(target);
    // The leading slash yields an empty first part: "/api/models/o/n/revision/main" gives 7 parts,
    // with the owner at 3 and the name at 4.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/');  // "", ...

    // /api/models/<owner>/<name>/revision/<rev...>
    if (parts.size() >= 7 && parts[1] == QStringLiteral("api") && parts[2] == QStringLiteral("models") &&
        parts[5] == QStringLiteral("revision")) {
        const QString repoId = parts[3] + u'/' + parts[4];
        // Tested first because operator[] below would create the repository.
        if (!repos_.contains(repoId)) {
            send(socket, 404, R"({"error":"Repository not found"})", "application/json");
            return;
        }
        const Repo& repo = repos_[repoId];
        QJsonArray siblings;
        for (auto it = repo.files.cbegin(); it != repo.files.cend(); ++it) {
            QJsonObject sibling{{QStringLiteral("rfilename"), it.key()}};
            // A size set through listSize wins over the real one, which lets the list disagree
            // with the download.
            if (listsSizes_) sibling.insert(QStringLiteral("size"), listedSizes_.value(it.key(), it.value().size()));
            siblings.append(sibling);
        }
        // These names carry no size and are absent from files, so a download of them gets 404.
        for (const QString& name : repo.listedOnly)
            siblings.append(QJsonObject{{QStringLiteral("rfilename"), name}});
        const QJsonObject info{{QStringLiteral("id"), repoId},
                               {QStringLiteral("sha"), repo.commit},
                               {QStringLiteral("siblings"), siblings}};
        send(socket, 200, QJsonDocument(info).toJson(QJsonDocument::Compact), "application/json");
        return;
    }

    // /<owner>/<name>/resolve/<commit>/<path...>
    if (parts.size() >= 6 && parts[3] == QStringLiteral("resolve")) {
        const QString repoId = parts[1] + u'/' + parts[2];
        // The file path may itself contain slashes: "/o/n/resolve/c/a/b.bin" gives "a/b.bin".
        const QString path = parts.mid(5).join(u'/');
        const auto repo = repos_.constFind(repoId);
        // The list route accepts any revision, but a download must name the repository's exact
        // commit.
        if (repo == repos_.cend() || repo->commit != parts[4] || !repo->files.contains(path)) {
            send(socket, 404, "Entry not found", "text/plain");
            return;
        }
        // Only files that exist get this far. Stall takes precedence over trickle, and trickle
        // over cut.
        if (stalled_.contains(path)) return;
        if (trickles_.contains(path)) {
            const QByteArray content = repo->files.value(path);
            socket->write(httpResponseHead(200, content.size(), "application/octet-stream", {}));
            auto* tick = new QTimer(socket);
            // The timer is a child of the socket and ends with it. After the last byte the ticks
            // do nothing, so the connection stays open until the client closes it.
            connect(tick, &QTimer::timeout, socket, [socket, content, sent = qsizetype(0)]() mutable {
                if (sent < content.size()) socket->write(content.mid(sent++, 1));
            });
            tick->start(trickles_.value(path));
            return;
        }
        // Without an entry the cut is -1, which sends the whole body.
        send(socket, 200, repo->files.value(path), "application/octet-stream", cuts_.value(path, -1));
        return;
    }
    send(socket, 404, "not found", "text/plain");
}

void LoopbackHubServer::send(QTcpSocket* socket, int status, const QByteArray& body,
                             const QByteArray& contentType, qint64 cut) {
    writeHttpResponse(socket, status, body, contentType, {}, cut);
}

}  // namespace tv::test
