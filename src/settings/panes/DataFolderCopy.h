#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tv {

// What one copy of the data folder did, each list in the order of the old folder's listing.
struct DataFolderCopySummary {
    QStringList copied;
    // Something of the name was already there, or the entry is (or holds) the new folder itself.
    QStringList skipped;
    QList<std::pair<QString, QString>> failed;  // name, reason
    // Stopped by a cancel: the entries not reached are in none of the lists.
    bool cancelled = false;
    // Files (links included) written into the new folder, and their bytes.
    qint64 files = 0;
    qint64 bytes = 0;
};

// How far a copy is; `totalFiles` and `totalBytes` are the old folder's as listed at the start.
struct DataFolderCopyProgress {
    qint64 files = 0;
    qint64 totalFiles = 0;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
};

// True when listing the folder works and finds at least one entry, hidden ones included.
bool folderHasContent(const QString& folder);

// Copies each top-level entry of `from` into `to` (made first, with its parents), a folder with
// all it holds, file by file. Nothing is removed from `from` or overwritten in `to` that this copy
// did not write; an entry that already exists in `to` is skipped, and so is an entry that is or
// contains `to`, which would otherwise copy into itself until the disk fills. A failing entry
// does not stop the others. The search index ("index.sqlite") goes through SQLite's backup, so
// the copy is whole while the running index writes; its "-wal" and "-shm" files are left behind.
//
// Runs on any one thread at a time; `cancel` and the progress callback are the way in from another.
class DataFolderCopier {
public:
    DataFolderCopier(QString from, QString to);

    // Set from any thread: the copy stops before its next file.
    std::atomic<bool> cancel{false};
    // Called on the copying thread after each file.
    std::function<void(const DataFolderCopyProgress&)> onProgress;

    // The first pass over everything.
    void copy();
    // After the first pass, what changed in `from` meanwhile (a dictation that ran during it):
    // new entries are copied, and files this copier wrote whose size or time changed since are
    // written again. Nothing else in `to` is touched.
    void update();
    // Waits until what was written into `to` is on the disk, so that the switch to it survives a
    // crash (and its settings write does not wait for the copy's write-back on the GUI thread).
    void sync();

    const DataFolderCopySummary& summary() const { return summary_; }

private:
    struct Stamp {
        qint64 size = 0;
        qint64 modifiedNs = 0;
    };
    void pass(bool again);
    // Copies `relative` (a file, link or folder with what it holds); the first failure is kept
    // in `error`, and the rest still copied.
    void copyTree(const std::filesystem::path& relative, bool again, QString& error);
    void copyOne(const std::filesystem::path& relative, bool again, QString& error);
    void count(const std::filesystem::path& relative);

    std::filesystem::path from_;
    std::filesystem::path to_;
    DataFolderCopySummary summary_;
    DataFolderCopyProgress progress_;
    // What this copier wrote, by path under `to`, with the source's size and time then.
    std::unordered_map<std::string, Stamp> written_;
};

// The first pass alone, on the calling thread.
DataFolderCopySummary copyDataFolder(const QString& from, const QString& to);

// The result alert's message and informative text.
QString copyResultMessage(const DataFolderCopySummary& summary);
QString copyResultDetails(const DataFolderCopySummary& summary, const QString& oldRoot);
// A cancelled copy's alert: what it wrote, and that the old folder stays in use.
QString cancelledCopyMessage();
QString cancelledCopyDetails(const DataFolderCopySummary& summary, const QString& oldRoot, const QString& newRoot);

}  // namespace tv
