/*
 * Downloads the matching files of one repository revision from the model hub, into the hub's cache
 * layout or a given folder. A snapshot first fetches the file listing, which fixes the commit and
 * the files still absent, then downloads those one after another, each finished file starting the
 * next. All of this state sits in one job object, whose presence means the client is busy.
 * Success, failure, cancellation and the overall deadline all end in finish(), which releases the
 * job before it calls the completion. The blocking variant drives the same steps with a local
 * event loop.
 */
#include "platform/hub/HubClient.h"

#include "platform/hub/HubRepository.h"

#include "base/AtomicFile.h"
#include "base/PrivateFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace tv {
namespace {

// Applies to each request separately and restarts whenever data moves, so a large file may take
// longer than a minute in all.
constexpr int kTransferTimeoutMs = 60'000;
constexpr qint64 kMaxListingBytes = 16 * 1024 * 1024;
// Reports closer together than this are not worth a task on the receiving thread.
constexpr double kProgressStep = 0.001;
// Shared by the download, which writes under this suffix, and filesMatching(), which skips it. The
// two must agree, or partial files would count as present.
const QString kIncompleteSuffix = QStringLiteral(".incomplete");

// An unset variable and one of blanks only both come back empty, and callers treat that as not
// set.
QString envPath(const char* name) { return qEnvironmentVariable(name).trimmed(); }

// Checks a commit before it becomes a folder name under snapshots/. A slash is not among the
// allowed characters and the two dot names are refused, so the result cannot lead to another
// level.
bool isSafeFolderName(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return allowed.match(name).hasMatch() && name != QStringLiteral(".") && name != QStringLiteral("..");
}

// Encodes each part by itself so that the slashes stay separators: "a b/c.bin" becomes
// "a%20b/c.bin".
QByteArray encodedPath(const QString& path) {
    QByteArray out;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += QUrl::toPercentEncoding(parts[i]);
    }
    return out;
}

// Tails begin with a slash, so trailing ones on the endpoint are removed to avoid a double.
// Joining happens in encoded form, because a "%2F" in the tail must stay as it is and not become a
// path separator.
QUrl hubUrl(const QByteArray& encodedTail) {
    QByteArray base = HubClient::endpoint().toEncoded();
    while (base.endsWith('/')) base.chop(1);
    return QUrl::fromEncoded(base + encodedTail, QUrl::StrictMode);
}

// The HTTP status is judged before Qt's error code. It reads as 0 when no response arrived, so
// such failures fall through to the last two cases.
HubError httpError(QNetworkReply* reply, const QString& what) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404 || status == 401)
        return {HubError::Kind::NotFound, QStringLiteral("Not found on the model hub: %1").arg(what)};
    if (status >= 400)
        return {HubError::Kind::Http,
                QStringLiteral("The model hub answered HTTP %1 for %2").arg(status).arg(what)};
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return {HubError::Kind::Cancelled, QStringLiteral("Download cancelled")};
    return {HubError::Kind::Network,
            QStringLiteral("Could not fetch %1 from the model hub: %2").arg(what, reply->errorString())};
}

}  // namespace

// Everything that belongs to one running snapshot. Replacing or releasing it drops all state
// together, so nothing carries over to the next run.
struct HubClient::Job {
    struct File {
        QString path;      // inside the repository
        qint64 size = -1;  // as listed; -1 when not listed
        QString target;    // local path
    };

    HubSnapshotRequest request;
    HubRepoId repo;
    Progress progress;
    Completion completion;

    QString commit;
    QString folder;
    QString repoCacheFolder;  // cache layout only
    // Set just before the listing request is aborted, so that onInfoFinished() can tell this from
    // other aborts.
    bool listingTooLarge = false;
    // Holds each matching path, also those already on disk, and is what the result returns;
    // pending has only the files to fetch.
    QStringList selected;
    std::vector<File> pending;
    size_t nextIndex = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;  // of the pending files; 0 when a size is unknown
    // Highest fraction passed on so far; reportProgress() does not go below it.
    double reported = 0.0;

    // Null between requests. The data and progress handlers test it before they touch the network
    // reply.
    QPointer<QNetworkReply> reply;
    // The file being downloaded, as "<target>.incomplete" until it is whole.
    std::unique_ptr<AtomicFile> out;
};

HubClient::HubClient(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), deadline_(new QTimer(this)) {
    deadline_->setSingleShot(true);
    // Limits from a minute up are worded in whole minutes, shorter ones in seconds: 120000 gives
    // "2 minutes", 1500 gives "1.5 seconds".
    connect(deadline_, &QTimer::timeout, this, [this] {
        if (!job_) return;
        abortWith(HubError{HubError::Kind::Network,
                           QStringLiteral("The download of %1 did not finish within %2")
                               .arg(job_->repo.toString(),
                                    limits_.overallMs >= 60'000
                                        ? QStringLiteral("%1 minutes").arg(limits_.overallMs / 60'000)
                                        : QStringLiteral("%1 seconds").arg(limits_.overallMs / 1000.0))});
    });
}

// Disconnects before aborting, since abort() emits finished() at once and the handler would run on
// an object being destroyed. The completion is not called on this path.
HubClient::~HubClient() {
    if (job_ && job_->reply) {
        job_->reply->disconnect(this);
        job_->reply->abort();
    }
    if (job_) job_->out.reset();
}

QUrl HubClient::endpoint() {
    const QString env = envPath("HF_ENDPOINT");
    return QUrl(env.isEmpty() ? QStringLiteral("https://huggingface.co") : env);
}

QString HubClient::defaultCacheDirectory() {
    // The first variable set wins. HF_HUB_CACHE names the cache folder itself, while HF_HOME is
    // its parent and gets "/hub" added.
    if (const QString hub = envPath("HF_HUB_CACHE"); !hub.isEmpty()) return hub;
    if (const QString home = envPath("HF_HOME"); !home.isEmpty()) return home + QStringLiteral("/hub");
    QString cache = envPath("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/huggingface/hub");
}

// Answers from disk alone: the revision's ref file names the commit, and the commit names the
// snapshot folder. Any doubt on the way gives none, as does a request for a local directory, which
// has no refs.
std::optional<QString> HubClient::cachedSnapshotFolder(const HubSnapshotRequest& request) {
    if (!request.localDirectory.isEmpty()) return std::nullopt;
    const auto repo = HubRepoId::parse(request.repoId);
    if (!repo || !HubPaths::isSafeRevision(request.revision)) return std::nullopt;
    const QString root =
        (request.cacheDirectory.isEmpty() ? defaultCacheDirectory() : request.cacheDirectory) +
        QLatin1Char('/') + repo->cacheFolderName();
    QFile ref(root + QStringLiteral("/refs/") + request.revision);
    if (!ref.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString commit = QString::fromUtf8(ref.readAll()).trimmed();
    if (!isSafeFolderName(commit)) return std::nullopt;
    const QString folder = root + QStringLiteral("/snapshots/") + commit;
    if (!QFileInfo(folder).isDir()) return std::nullopt;
    if (request.patterns.isEmpty()) return folder;
    const QStringList present = filesMatching(folder, request.patterns);
    // Each pattern needs a file of its own. With "*.json" and "*.bin" asked for and only
    // config.json present, the snapshot does not count as cached.
    for (const QString& pattern : request.patterns)
        if (std::none_of(present.begin(), present.end(),
                         [&](const QString& path) { return HubPaths::matchesGlob(pattern, path); }))
            return std::nullopt;
    return folder;
}

// Returns paths relative to the folder; an empty pattern list takes every file that is not a
// partial download.
QStringList HubClient::filesMatching(const QString& folder, const QStringList& patterns) {
    QStringList out;
    const QDir root(folder);
    // QDir::Files follows links (the hub's own cache links snapshots to blobs) and leaves out
    // dangling ones.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = root.relativeFilePath(it.next());
        if (path.endsWith(kIncompleteSuffix)) continue;  // a download under way or cut off
        if (patterns.isEmpty() || std::any_of(patterns.begin(), patterns.end(), [&](const QString& p) {
                return HubPaths::matchesGlob(p, path);
            }))
            out << path;
    }
    // The directory iterator promises no order, so sorting makes the result repeatable.
    out.sort();
    return out;
}

// Runs one snapshot at a time; a second request is refused through its own completion and leaves
// the running one alone. For a refusal or an invalid argument the completion runs before this
// method returns, so callers must be ready for that.
void HubClient::snapshot(const HubSnapshotRequest& request, Progress progress, Completion completion) {
    if (job_) {
        if (completion)
            completion(
                {{}, {}, HubError{HubError::Kind::Io, QStringLiteral("A snapshot is already running")}});
        return;
    }
    // Created before the arguments are checked, because finish() needs a job to take the
    // completion from.
    job_ = std::make_unique<Job>();
    job_->request = request;
    job_->progress = std::move(progress);
    job_->completion = std::move(completion);

    const auto repo = HubRepoId::parse(request.repoId);
    if (!repo) {
        finish(HubError{
            HubError::Kind::InvalidRepoId,
            QStringLiteral("Invalid model repository id \"%1\": expected owner/name").arg(request.repoId)});
        return;
    }
    if (!HubPaths::isSafeRevision(request.revision)) {
        finish(
            HubError{HubError::Kind::InvalidRevision,
                     QStringLiteral("Invalid revision \"%1\" of %2").arg(request.revision, request.repoId)});
        return;
    }
    job_->repo = *repo;
    // The idle time-out ends a transfer that stops; this ends one that never stops trickling.
    deadline_->start(limits_.overallMs);
    fetchInfo();
}

// Does nothing when idle. Otherwise the completion has run by the time this returns.
void HubClient::cancel() {
    if (job_) abortWith(HubError{HubError::Kind::Cancelled, QStringLiteral("Download cancelled")});
}

// Ends the job from outside the normal flow. The reply is forgotten and disconnected first,
// because abort() emits finished() at once and its handler would end the job a second time.
// Deletion is deferred since the caller may be running inside one of the reply's own signals.
void HubClient::abortWith(HubError error) {
    if (QNetworkReply* reply = job_->reply) {
        job_->reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    finish(std::move(error));
}

// The overall limit takes effect when the next snapshot starts its timer, but the cap for unlisted
// sizes is read with each chunk and so applies to a running job too.
void HubClient::setLimits(const Limits& limits) { limits_ = limits; }

void HubClient::fetchInfo() {
    // Encoding the whole revision keeps it one path segment: "refs/pr/1" is sent as
    // "refs%2Fpr%2F1".
    const QByteArray tail = "/api/models/" + QUrl::toPercentEncoding(job_->repo.owner) + '/' +
                            QUrl::toPercentEncoding(job_->repo.name) + "/revision/" +
                            QUrl::toPercentEncoding(job_->request.revision) + "?blobs=true";
    QNetworkRequest request(hubUrl(tail));
    request.setTransferTimeout(kTransferTimeoutMs);
    job_->reply = network_->get(request);
    connect(job_->reply, &QNetworkReply::finished, this, &HubClient::onInfoFinished);
    // The listing is read whole into memory: a repository's is a few kilobytes.
    connect(job_->reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Testing the announced total as well stops an oversized listing before its body has
        // arrived. The total is -1 when unknown, and then the received count decides.
        if (!job_ || !job_->reply || std::max(received, total) <= kMaxListingBytes) return;
        // Must come before abort(), which runs onInfoFinished() before it returns.
        job_->listingTooLarge = true;
        job_->reply->abort();
    });
}

// Turns the listing into a commit and the files wanted, without touching any job. Both the commit
// and the paths become local paths later, so they are checked here.
std::variant<HubListing, HubError> HubClient::parseListing(const QByteArray& body, const QStringList& patterns,
                                                           const QString& what) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject info = doc.object();
    if (parseError.error != QJsonParseError::NoError || !info.value(QStringLiteral("siblings")).isArray())
        return HubError{HubError::Kind::BadResponse,
                        QStringLiteral("The model hub sent an unreadable file list for %1").arg(what)};
    HubListing listing;
    listing.commit = info.value(QStringLiteral("sha")).toString();
    if (!isSafeFolderName(listing.commit))
        return HubError{HubError::Kind::BadResponse,
                        QStringLiteral("The model hub sent no usable commit for %1").arg(what)};
    for (const QJsonValue& value : info.value(QStringLiteral("siblings")).toArray()) {
        const QJsonObject sibling = value.toObject();
        const QString path = sibling.value(QStringLiteral("rfilename")).toString();
        const bool wanted = patterns.isEmpty() ||
                            std::any_of(patterns.begin(), patterns.end(),
                                        [&](const QString& p) { return HubPaths::matchesGlob(p, path); });
        // Files outside the patterns are skipped before the path check, so an odd name among them
        // does not fail the snapshot. A bad name among the wanted ones rejects the whole listing.
        if (!wanted) continue;
        if (!HubPaths::isSafeRepoFilePath(path))
            return HubError{
                HubError::Kind::BadResponse,
                QStringLiteral("The model hub listed an unsafe file name in %1: \"%2\"").arg(what, path)};
        // A missing size becomes -1, which later means a capped download and progress by file
        // count.
        listing.files.push_back({path, sibling.value(QStringLiteral("size")).toInteger(-1)});
    }
    return listing;
}

void HubClient::onInfoFinished() {
    QNetworkReply* reply = job_->reply;
    job_->reply = nullptr;
    reply->deleteLater();
    const QString what = job_->repo.toString() + QLatin1Char('@') + job_->request.revision;
    // Tested before the general error, because the abort also leaves an error on the reply and
    // would hide the real cause.
    if (job_->listingTooLarge) {
        finish(HubError{HubError::Kind::BadResponse,
                        QStringLiteral("The model hub's listing of %1 is larger than 16 MB; it was not read.").arg(what)});
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        finish(httpError(reply, what));
        return;
    }

    auto parsed = parseListing(reply->readAll(), job_->request.patterns, what);
    if (auto* error = std::get_if<HubError>(&parsed)) {
        finish(std::move(*error));
        return;
    }
    HubListing& listing = std::get<HubListing>(parsed);
    job_->commit = listing.commit;

    // In the cache layout the folder is named by commit and not by revision, so a branch that
    // moves gets a new folder and the older snapshot stays as it was.
    const bool cacheLayout = job_->request.localDirectory.isEmpty();
    if (cacheLayout) {
        const QString cacheRoot =
            job_->request.cacheDirectory.isEmpty() ? defaultCacheDirectory() : job_->request.cacheDirectory;
        job_->repoCacheFolder = cacheRoot + QLatin1Char('/') + job_->repo.cacheFolderName();
        job_->folder = job_->repoCacheFolder + QStringLiteral("/snapshots/") + job_->commit;
    } else {
        job_->folder = job_->request.localDirectory;
    }

    bool sizesKnown = true;
    for (HubListing::File& listed : listing.files) {
        job_->selected << listed.path;
        Job::File file{listed.path, listed.size, job_->folder + QLatin1Char('/') + listed.path};
        if (QFileInfo(file.target).isFile()) continue;  // complete from an earlier snapshot
        if (file.size < 0) sizesKnown = false;
        job_->bytesTotal += std::max<qint64>(file.size, 0);
        job_->pending.push_back(std::move(file));
    }
    // One unknown size makes the byte total useless as a divisor: sizes 100 and -1 give 0, not
    // 100, and progress then counts files.
    if (!sizesKnown) job_->bytesTotal = 0;

    // Looks at the matching files, not the pending ones. When all of them are on disk already,
    // startNextFile() finds nothing to do and finishes with success.
    if (job_->selected.isEmpty()) {
        finish(HubError{HubError::Kind::NoMatchingFiles,
                        QStringLiteral("No file of %1 matches %2")
                            .arg(what, job_->request.patterns.join(QStringLiteral(", ")))});
        return;
    }
    startNextFile();
}

// Either starts the download at nextIndex or, past the last one, closes the snapshot.
// onFileFinished() calls it again after each file, which forms the loop.
void HubClient::startNextFile() {
    if (job_->nextIndex >= job_->pending.size()) {
        // The ref is written last, so cachedSnapshotFolder() cannot find this commit through it
        // before the files are in place. A revision that is itself the commit gets no ref, and
        // neither does a local directory.
        if (!job_->repoCacheFolder.isEmpty() && job_->request.revision != job_->commit) {
            const QString refPath = job_->repoCacheFolder + QStringLiteral("/refs/") + job_->request.revision;
            if (const auto failure = writeFileAtomically(refPath, job_->commit.toUtf8())) {
                finish(HubError{HubError::Kind::Io, QStringLiteral("Could not write %1: %2").arg(refPath, *failure)});
                return;
            }
        }
        PrivateFiles::makeFolder(job_->folder);
        finish(std::nullopt);
        return;
    }

    const Job::File& file = job_->pending[job_->nextIndex];
    // Opened before the request is sent, so a target that cannot be written fails without any
    // transfer.
    job_->out = std::make_unique<AtomicFile>(file.target, file.target + kIncompleteSuffix);
    if (const auto failure = job_->out->open()) {
        job_->out.reset();
        finish(HubError{HubError::Kind::Io, QStringLiteral("Could not save %1: %2").arg(file.path, *failure)});
        return;
    }

    // Asks for the commit from the listing and not the revision, so all files come from the same
    // state even if the branch moves during the download.
    const QByteArray tail = '/' + QUrl::toPercentEncoding(job_->repo.owner) + '/' +
                            QUrl::toPercentEncoding(job_->repo.name) + "/resolve/" +
                            QUrl::toPercentEncoding(job_->commit) + '/' + encodedPath(file.path);
    QNetworkRequest request(hubUrl(tail));
    request.setTransferTimeout(kTransferTimeoutMs);
    // Follows redirects, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    job_->reply = network_->get(request);
    connect(job_->reply, &QNetworkReply::readyRead, this, &HubClient::onFileData);
    connect(job_->reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { reportProgress(received, total); });
    connect(job_->reply, &QNetworkReply::finished, this, &HubClient::onFileFinished);
}

// Moves what has arrived from the reply into the partial file. It runs for each readyRead and once
// more from onFileFinished().
void HubClient::onFileData() {
    if (!job_ || !job_->reply || !job_->out) return;
    // Redirect and error bodies are not the file.
    const int status = job_->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body stays unread here; onFileFinished() reports the failure from the reply's error.
    if (status >= 300) return;
    const QByteArray chunk = job_->reply->readAll();
    const Job::File& file = job_->pending[job_->nextIndex];
    // A file is never taken past its listed size, nor past the cap when none is listed.
    const qint64 bound = file.size >= 0 ? file.size : limits_.unlistedFileBytes;
    // Checked before writing, so the excess does not reach the disk: with 100 bytes listed and 90
    // written, a chunk of 20 would make 110 and ends the job.
    if (job_->out->bytesWritten() + chunk.size() > bound) {
        abortWith(HubError{HubError::Kind::BadResponse,
                           file.size >= 0 ? QStringLiteral("Download of %1 is larger than its listed %2 bytes")
                                                .arg(file.path)
                                                .arg(file.size)
                                          : QStringLiteral("Download of %1 passed %2 bytes without a listed size")
                                                .arg(file.path)
                                                .arg(bound)});
        return;
    }
    // abortWith() releases the job and with it the file entry, so nothing may use either after
    // this call.
    if (const auto failure = job_->out->write(chunk))
        abortWith(HubError{HubError::Kind::Io, QStringLiteral("Could not save %1: %2").arg(file.path, *failure)});
}

void HubClient::onFileFinished() {
    // Kept for the comparison below. The call to onFileData() can end the job, and a completion
    // may start a new snapshot at once, so a job being present does not prove it is the same one.
    QNetworkReply* reply = job_->reply;
    // Collects bytes that came with the end of the transfer; without it the size check below could
    // see a short file.
    onFileData();
    if (!job_ || job_->reply != reply) return;  // the write failed and the job ended
    job_->reply = nullptr;
    reply->deleteLater();

    const Job::File& file = job_->pending[job_->nextIndex];
    if (reply->error() != QNetworkReply::NoError) {
        finish(httpError(reply, job_->repo.toString() + QLatin1Char('/') + file.path));
        return;
    }
    const qint64 written = job_->out->bytesWritten();
    // A transfer can end without an error and still be short. Only a listed size can show this;
    // without one the length is accepted as it came.
    if (file.size >= 0 && written != file.size) {
        finish(
            HubError{HubError::Kind::BadResponse, QStringLiteral("Download of %1 ended after %2 of %3 bytes")
                                                      .arg(file.path)
                                                      .arg(written)
                                                      .arg(file.size)});
        return;
    }
    if (const auto failure = job_->out->commit()) {
        finish(HubError{HubError::Kind::Io, QStringLiteral("Could not save %1: %2").arg(file.path, *failure)});
        return;
    }
    job_->out.reset();
    // Both counters move on before the report, so the finished file counts as whole and the zeros
    // stand for a next file not yet begun.
    job_->bytesDone += std::max<qint64>(written, 0);
    ++job_->nextIndex;
    reportProgress(0, 0);
    startNextFile();
}

// Turns the state of the current file into one fraction for the whole snapshot and passes it on if
// it grew enough.
void HubClient::reportProgress(qint64 currentReceived, qint64 currentTotal) {
    if (!job_ || !job_->progress) return;
    double fraction;
    // By bytes: 100 done and 60 received of 400 give 0.4. By count, when a size is unknown: the
    // second of four files, half received, gives (1 + 0.5) / 4 = 0.375.
    if (job_->bytesTotal > 0) {
        fraction = double(job_->bytesDone + currentReceived) / double(job_->bytesTotal);
    } else {
        const double current = currentTotal > 0 ? double(currentReceived) / double(currentTotal) : 0.0;
        fraction = (double(job_->nextIndex) + current) / double(std::max<size_t>(job_->pending.size(), 1));
    }
    // Bytes of the last file end the download: 1 is for the completion alone.
    fraction = std::clamp(fraction, job_->reported, 0.999);
    // The reported value stays unchanged on a skipped step, so small gains add up until they reach
    // the threshold.
    if (fraction - job_->reported < kProgressStep) return;
    job_->reported = fraction;
    job_->progress(fraction);
}

// The single exit of a job, which must exist when this is called. It is moved out of the member
// first, so the callbacks find the client idle and may start another snapshot from there.
void HubClient::finish(std::optional<HubError> error) {
    deadline_->stop();
    std::unique_ptr<Job> job = std::move(job_);
    job->out.reset();  // an unfinished download leaves nothing behind
    if (!error && job->progress) job->progress(1.0);
    // Folder and file list are filled in on failure too, as far as the job got, so callers must
    // look at the error first.
    HubSnapshotResult result{job->folder, job->selected, std::move(error)};
    if (job->completion) job->completion(result);
}

// Waits for a snapshot by running a local event loop on the calling thread, which also delivers
// the client's network signals. Progress is therefore reported on that thread.
HubSnapshotResult HubClient::snapshotBlocking(const HubSnapshotRequest& request, Progress progress,
                                              const std::atomic_bool* cancel) {
    HubClient client;
    QEventLoop loop;
    HubSnapshotResult result;
    bool done = false;
    QTimer poll;
    if (cancel) {
        // The flag may be set from another thread, so it is polled here every 100 ms and the
        // client is cancelled on its own thread. The completion this triggers ends the loop.
        QObject::connect(&poll, &QTimer::timeout, &client, [&] {
            if (cancel->load()) client.cancel();
        });
        poll.start(100);
    }
    client.snapshot(request, std::move(progress), [&](const HubSnapshotResult& r) {
        result = r;
        done = true;
        loop.quit();
    });
    // The completion may already have run inside snapshot(), for example for an invalid id. Its
    // quit() then had no loop to stop, and starting one now would wait without end.
    if (!done) loop.exec();
    return result;
}

}  // namespace tv
