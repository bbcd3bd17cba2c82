/*
 * Copies one data folder into another, top-level entry by entry, and words the outcome for the
 * user. copy() counts the files, marks the target and runs pass(false); pass() decides per name
 * whether to skip it, copyTree() walks folders and copyOne() writes a single file or link.
 * written_ remembers what this copier made, which lets update(), the same pass with `again` set,
 * rewrite its own files and leave others alone. update() needs copy() to have run first, because
 * the summary's lists steer it.
 */
#include "settings/panes/DataFolderCopy.h"

#include "history/DataFolder.h"
#include "history/DatabaseBackup.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace fs = std::filesystem;

namespace {

// Compared with the path relative to the old folder's root, so just the top-level file of this
// name takes the backup route; one of the same name deeper down is copied as an ordinary file.
constexpr const char* kIndexName = "index.sqlite";

fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString toQString(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

QString describe(const std::error_code& error) { return QString::fromLocal8Bit(error.message()); }

// `inner` is `outer` or lies below it; both already canonical.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not characters: with outer /data/new, inner /data/new/a
    // matches every outer part and gives true, while inner /data/newer differs at the last part.
    // Equal paths count as within.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

bool isIndexCompanion(const QString& name) {
    return name == QLatin1String("index.sqlite-wal") || name == QLatin1String("index.sqlite-shm") ||
           name == QLatin1String("index.sqlite-journal");
}

struct Status {
    bool exists = false;
    mode_t mode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

Status statusOf(const fs::path& path) {
    // lstat describes a link itself and not its target, so a dangling link still exists and a link
    // to a folder is not walked into. On failure the mode stays 0, which is neither folder, file
    // nor link.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    // Seconds and nanoseconds go into one number, 2 s and 5 ns giving 2000000005, so that two
    // writes within the same second can still be told apart.
    return {true, st.st_mode, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool folderHasContent(const QString& folder) {
    std::error_code error;
    fs::directory_iterator entries(toPath(folder), error);
    return !error && entries != fs::directory_iterator();
}

DataFolderCopier::DataFolderCopier(QString from, QString to) : from_(toPath(from)), to_(toPath(to)) {}

void DataFolderCopier::copy() {
    // The totals first, so that progress means something.
    progress_ = {};
    for (const QString& name : QDir(toQString(from_)).entryList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        if (!isIndexCompanion(name) && name != QLatin1String(DataFolder::kMarkerName)) count(toPath(name));
    // Marked before anything lands there, so that a copy cut short leaves a folder that may be
    // chosen again; the old folder's marker is not one of the items copied.
    DataFolder::prepare(toQString(to_));
    pass(false);
}

void DataFolderCopier::update() { pass(true); }

void DataFolderCopier::sync() {
    // syncfs flushes the whole file system behind a descriptor, so opening the target folder is
    // enough and the copied files need not be reopened.
    const int fd = ::open(to_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

void DataFolderCopier::count(const fs::path& relative) {
    const Status status = statusOf(from_ / relative);
    if (S_ISDIR(status.mode)) {
        std::error_code error;
        // A folder that cannot be listed just ends its own walk here; the totals come out lower,
        // and copyTree() reports the error when it meets the same folder.
        for (fs::directory_iterator it(from_ / relative, error), end; !error && it != end; it.increment(error))
            count(relative / it->path().filename());
        return;
    }
    // Folders do not count. One that holds a 10-byte file and a link to it gives 2 files and 10
    // bytes.
    ++progress_.totalFiles;
    if (S_ISREG(status.mode)) progress_.totalBytes += status.size;
}

void DataFolderCopier::pass(bool again) {
    std::error_code error;
    fs::create_directories(to_, error);  // a failure shows as each entry's own below
    const QStringList names = QDir(toQString(from_)).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Resolved after the target was made, so that links in its path cannot hide that it lies
    // inside an entry of the old folder.
    const fs::path canonicalTarget = fs::weakly_canonical(to_, error);

    for (const QString& name : names) {
        if (cancel) {
            summary_.cancelled = true;
            return;
        }
        // The backup carries what they hold.
        if (isIndexCompanion(name) || name == QLatin1String(DataFolder::kMarkerName)) continue;
        const fs::path relative = toPath(name);
        // The second pass goes again only into what the first one copied whole.
        const bool known = summary_.copied.contains(name);
        if (again && (summary_.skipped.contains(name) ||
                      std::any_of(summary_.failed.begin(), summary_.failed.end(),
                                  [&](const auto& failure) { return failure.first == name; })))
            continue;
        const Status source = statusOf(from_ / relative);
        // A known entry is in the target because this copier put it there, so the test applies to
        // new names alone.
        if (!known && statusOf(to_ / relative).exists) {
            summary_.skipped.append(name);
            continue;
        }
        // A link is copied as a link, so only a real folder can hold the new one.
        if (S_ISDIR(source.mode)) {
            error.clear();
            const fs::path canonicalSource = fs::weakly_canonical(from_ / relative, error);
            // With /data copied to /data/b/new, the entry b resolves to /data/b, which holds the
            // target, and is skipped.
            if (!error && isWithin(canonicalTarget, canonicalSource)) {
                summary_.skipped.append(name);
                continue;
            }
        }
        QString failure;
        copyTree(relative, again, failure);
        // Left before the lists are touched, so that an entry cut off halfway is not reported as
        // copied.
        if (summary_.cancelled) return;
        if (known) continue;
        if (failure.isEmpty())
            summary_.copied.append(name);
        else
            summary_.failed.append({name, failure});
    }
}

void DataFolderCopier::copyTree(const fs::path& relative, bool again, QString& error) {
    if (cancel) {
        summary_.cancelled = true;
        return;
    }
    const fs::path source = from_ / relative;
    const Status status = statusOf(source);
    if (!S_ISDIR(status.mode)) return copyOne(relative, again, error);

    const fs::path destination = to_ / relative;
    std::error_code code;
    if (!statusOf(destination).exists) {
        // The folder's own mode comes along.
        fs::create_directory(destination, source, code);
        if (code) {
            if (error.isEmpty()) error = describe(code);
            return;
        }
        // A folder needs no size or time: copyTree() looks up just the key, to tell on the second
        // pass that new children may go in.
        written_[destination.string()] = {};
    } else if (!written_.count(destination.string())) {
        return;  // not ours
    }
    // The names are gathered before any is copied, so the folder is not held open through the
    // recursion, and sorted because directory iteration has no set order.
    std::vector<fs::path> children;
    for (fs::directory_iterator it(source, code), end; !code && it != end; it.increment(code))
        children.push_back(it->path().filename());
    if (code && error.isEmpty()) error = describe(code);
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        copyTree(relative / child, again, error);
        if (summary_.cancelled) return;
    }
}

void DataFolderCopier::copyOne(const fs::path& relative, bool again, QString& error) {
    const fs::path source = from_ / relative;
    const fs::path destination = to_ / relative;
    // Read before the copy starts: if the source is modified while it is being copied, its time
    // moves past the stamp and the next update() writes it again.
    const Status status = statusOf(source);
    const std::string key = destination.string();
    const auto ours = written_.find(key);
    if (statusOf(destination).exists) {
        // Only a file of this copy whose source changed since is written again.
        if (!again || ours == written_.end()) return;
        if (ours->second.size == status.size && ours->second.modifiedNs == status.modifiedNs) return;
        std::error_code removed;
        // The old copy goes first because copy_file without options and copy_symlink both fail on
        // an existing destination.
        fs::remove(destination, removed);
    }
    std::error_code code;
    QString failure;
    if (S_ISREG(status.mode) && relative == fs::path(kIndexName)) {
        if (const std::optional<QString> why = backupDatabase(toQString(source), toQString(destination))) failure = *why;
    } else if (S_ISREG(status.mode)) {
        fs::copy_file(source, destination, fs::copy_options::none, code);
    } else if (S_ISLNK(status.mode)) {
        fs::copy_symlink(source, destination, code);
    } else if (!status.exists) {
        return;  // gone since it was listed
    } else {
        failure = QStringLiteral("not a file, folder or link");
    }
    if (code) failure = describe(code);
    // A failed item advances the file count too, so that it can still reach totalFiles; bytes and
    // the summary count successes alone.
    ++progress_.files;
    if (failure.isEmpty()) {
        written_[key] = {status.size, status.modifiedNs};
        ++summary_.files;
        if (S_ISREG(status.mode)) {
            summary_.bytes += status.size;
            progress_.bytes += status.size;
        }
    } else if (error.isEmpty()) {
        error = failure;
    }
    if (onProgress) onProgress(progress_);
}

DataFolderCopySummary copyDataFolder(const QString& from, const QString& to) {
    DataFolderCopier copier(from, to);
    copier.copy();
    return copier.summary();
}

QString copyResultMessage(const DataFolderCopySummary& summary) {
    const auto counted = [](qsizetype n, const QString& noun) {
        return QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s"));
    };
    // Errors win over the copied count: 3 items copied and 1 failed reads "Copy completed with 1
    // error.", none failed "Copied 3 items to the new location." Items are top-level entries, not
    // files.
    if (!summary.failed.isEmpty())
        return QStringLiteral("Copy completed with ") + counted(summary.failed.size(), QStringLiteral("error")) +
               QLatin1Char('.');
    return QStringLiteral("Copied ") + counted(summary.copied.size(), QStringLiteral("item")) +
           QStringLiteral(" to the new location.");
}

QString copyResultDetails(const DataFolderCopySummary& summary, const QString& oldRoot) {
    QStringList lines;
    if (!summary.copied.isEmpty()) lines.append(QStringLiteral("Copied: ") + summary.copied.join(QStringLiteral(", ")));
    if (!summary.skipped.isEmpty())
        lines.append(QStringLiteral("Skipped (already existed at destination): ") +
                     summary.skipped.join(QStringLiteral(", ")));
    if (!summary.failed.isEmpty()) {
        lines.append(QStringLiteral("Failed:"));
        for (const auto& [name, reason] : summary.failed) lines.append(QStringLiteral("  - ") + name + ": " + reason);
    }
    lines.append(QString());
    lines.append(QStringLiteral("Old data at ") + oldRoot +
                 QStringLiteral(" was NOT deleted. Verify the new location works, then remove the old folder "
                                "yourself if you want."));
    return lines.join(QLatin1Char('\n'));
}

QString cancelledCopyMessage() { return QStringLiteral("Copy cancelled. Talvaron still uses the old folder."); }

QString cancelledCopyDetails(const DataFolderCopySummary& summary, const QString& oldRoot, const QString& newRoot) {
    const QLocale locale = QLocale::system();
    // One file has its own text for the singular; other counts take the system's digit grouping,
    // such as 1,200.
    const QString files = summary.files == 1 ? QStringLiteral("1 file") : locale.toString(summary.files) + " files";
    QStringList lines;
    lines.append(files + QStringLiteral(" (") + locale.formattedDataSize(summary.bytes) +
                 QStringLiteral(") had been copied to ") + newRoot +
                 QStringLiteral("; they stay there. Remove them yourself if you want."));
    if (!summary.copied.isEmpty())
        lines.append(QStringLiteral("Copied whole: ") + summary.copied.join(QStringLiteral(", ")));
    lines.append(QString());
    lines.append(QStringLiteral("Talvaron keeps using ") + oldRoot + QStringLiteral(", where nothing was changed."));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tv
