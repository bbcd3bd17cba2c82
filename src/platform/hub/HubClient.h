#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QNetworkAccessManager;
class QTimer;

namespace tv {

struct HubError {
    enum class Kind {
        InvalidRepoId,    // the repository id is not "owner/name"
        InvalidRevision,  // the revision cannot name a folder
        NotFound,         // the hub has no such repository, revision or file
        Http,             // another HTTP failure status
        Network,          // no answer, broken connection, time-out
        BadResponse,      // an answer the client cannot use (bad JSON, unsafe file name, wrong size)
        NoMatchingFiles,  // the patterns select nothing
        Io,               // the local folder cannot be written
        Cancelled,
    };
    Kind kind;
    QString message;
};

struct HubSnapshotRequest {
    QString repoId;  // "owner/name"
    QString revision = QStringLiteral("main");
    QStringList patterns;  // glob patterns over the repository's file paths; empty selects every file
    // When set, the files are written into this folder by their repository paths. Otherwise into
    // the hub cache layout under cacheDirectory: models--owner--name/snapshots/<commit>/<path>,
    // with refs/<revision> holding the commit once every file is complete.
    QString localDirectory;
    QString cacheDirectory;  // empty: HubClient::defaultCacheDirectory()
};

// A revision's file list as the hub's API sends it: the commit, and the files the request's
// patterns select, each with its listed size (-1 when none is given).
struct HubListing {
    struct File {
        QString path;
        qint64 size = -1;
    };
    QString commit;
    std::vector<File> files;
};

struct HubSnapshotResult {
    QString folder;     // where the files are
    QStringList files;  // the repository paths the patterns selected
    std::optional<HubError> error;

    bool ok() const { return !error.has_value(); }
};

// Fetches a snapshot of a hub repository: the file list of a revision, then each selected file
// that is not already there, one after another. Every file is written under a temporary name
// ("<name>.incomplete") and renamed when complete, so an interrupted download never leaves a
// file that looks finished. Works on the thread it lives on, which needs an event loop.
class HubClient : public QObject {
    Q_OBJECT
public:
    // Completed fraction of the bytes to fetch, 0...1, never decreasing; 1 is reported once at
    // the end.
    using Progress = std::function<void(double fraction)>;
    using Completion = std::function<void(const HubSnapshotResult&)>;

    explicit HubClient(QObject* parent = nullptr);
    ~HubClient() override;

    // $HF_ENDPOINT, else https://huggingface.co.
    static QUrl endpoint();
    // $HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub (~/.cache when unset).
    static QString defaultCacheDirectory();
    // The snapshot folder of a completed cache-layout snapshot of the request's revision; none when
    // it was never completed, when some pattern of the request matches no file in it (another
    // tool may have left the folder with other files), or when the request names a local directory.
    static std::optional<QString> cachedSnapshotFolder(const HubSnapshotRequest& request);
    // The complete files under `folder` whose paths (relative, "/"-separated) match one of the
    // patterns, sorted; every complete file when there are no patterns.
    static QStringList filesMatching(const QString& folder, const QStringList& patterns);
    // The body of the revision request read as a listing; a BadResponse error (naming `what`) when
    // it is no JSON object with a "siblings" array, has no usable commit, or a selected path could
    // leave the snapshot folder.
    static std::variant<HubListing, HubError> parseListing(const QByteArray& body, const QStringList& patterns,
                                                           const QString& what);

    // Starts one snapshot; the completion is called exactly once, on this object's thread, unless
    // the client is destroyed first. A second call while one runs fails at once.
    void snapshot(const HubSnapshotRequest& request, Progress progress, Completion completion);
    // Ends the running snapshot with a Cancelled error.
    void cancel();

    // Besides each transfer's idle time-out: a file the hub lists no size for is cut off at
    // unlistedFileBytes (one with a listed size at that size), and a snapshot that has not ended
    // after overallMs ends with a Network error.
    struct Limits {
        qint64 unlistedFileBytes = 32LL * 1024 * 1024 * 1024;
        int overallMs = 12 * 60 * 60 * 1000;
    };
    void setLimits(const Limits& limits);

    // For worker threads: runs a snapshot on a client of its own under a local event loop.
    // `cancel`, when given, is polled and ends the download once it turns true.
    static HubSnapshotResult snapshotBlocking(const HubSnapshotRequest& request, Progress progress,
                                              const std::atomic_bool* cancel = nullptr);

private:
    struct Job;

    void fetchInfo();
    void onInfoFinished();
    void startNextFile();
    void onFileData();
    void onFileFinished();
    void reportProgress(qint64 currentReceived, qint64 currentTotal);
    void finish(std::optional<HubError> error);
    // Drops the transfer under way, then finishes with the error.
    void abortWith(HubError error);

    QNetworkAccessManager* network_;
    QTimer* deadline_;
    Limits limits_;
    std::unique_ptr<Job> job_;
};

}  // namespace tv
