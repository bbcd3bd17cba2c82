#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace tv::test {

// A model hub on 127.0.0.1 for tests: answers the file-list API
// (/api/models/<owner>/<name>/revision/<rev>) and file downloads
// (/<owner>/<name>/resolve/<commit>/<path>) from repositories held in memory. One request per
// connection; runs on the thread it was made on, which must keep its event loop turning.
class LoopbackHubServer : public QObject {
    Q_OBJECT
public:
    LoopbackHubServer();
    ~LoopbackHubServer() override;

    // "http://127.0.0.1:<port>", for HF_ENDPOINT.
    QString endpoint() const;

    void addFile(const QString& repoId, const QString& path, const QByteArray& content);
    void addFileFromDisk(const QString& repoId, const QString& path, const QString& localPath);
    // The commit every revision of the repository resolves to.
    void setCommit(const QString& repoId, const QString& commit);
    // List a file name without serving it (for names a client must refuse).
    void listOnly(const QString& repoId, const QString& path);
    // The download of `path` sends its full length in the header, then only `bytes` of it, and
    // closes the connection. Negative: serve it whole again.
    void cutAfter(const QString& path, qint64 bytes);
    // Requests for `path` get no answer at all.
    void stall(const QString& path) { stalled_ << path; }
    // Lists `path` with this size, whatever it serves.
    void listSize(const QString& path, qint64 size) { listedSizes_.insert(path, size); }
    // The download of `path` sends its header, then one byte every `intervalMs`, never ending.
    void trickle(const QString& path, int intervalMs) { trickles_.insert(path, intervalMs); }
    // Sizes in the file list (the hub sends them); off to test a client without them.
    void setListsSizes(bool on) { listsSizes_ = on; }

    // Request targets in arrival order.
    QStringList requests() const { return requests_; }
    QStringList fileRequests() const;

private:
    struct Repo {
        QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        QMap<QString, QByteArray> files;
        QStringList listedOnly;
    };

    void onConnection();
    void onReadable(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& target);
    void send(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType,
              qint64 cut = -1);

    QTcpServer* server_;
    QHash<QString, Repo> repos_;
    QHash<QString, qint64> cuts_;
    QStringList stalled_;
    QHash<QString, qint64> listedSizes_;
    QHash<QString, int> trickles_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QStringList requests_;
    bool listsSizes_ = true;
};

}  // namespace tv::test
