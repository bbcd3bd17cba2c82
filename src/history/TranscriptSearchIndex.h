#pragma once

#include "history/TranscriptMetadata.h"
#include "history/TranscriptMetadataStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tv {

// A copy of every transcript metadata record in one SQLite file ("index.sqlite" under the data
// root by default), in the FTS5 table "transcripts_fts". Search is a case-insensitive (ASCII
// only) substring match with LIKE over the polished and the raw text, newest first; the query
// and the limit are always bound as parameters.
//
// Beside the FTS5 table sit "transcripts_keys" (FTS rowid, id, created_at, indexed by id and by
// created_at) and "transcripts_trigram" (a contentless trigram FTS5 table of the two texts), so
// that replacing a record finds its row without scanning the table, and a search either checks
// only the rows whose trigrams fit the query or walks the rows newest first, reading the texts of
// a row only when it gets to it. Both give the rows and the order of the plain LIKE statement.
//
// One connection in serialized mode; every call may come from any thread. Every connection waits
// up to kBusyTimeoutMs for another one's lock, so a second index object on the same file (or the
// rebuild's own connection) does not make a write fail with SQLITE_BUSY. Without a database
// (opening failed, or close()) every call returns 0, false or an empty list.
//
// Opened in the background, the index opens on its worker: until then upserts and deletes wait in
// memory and are written once it is open (after a failed open, once a later one succeeds), and
// reads wait for the open at most kOpenWaitMs, then answer as without a database.
class TranscriptSearchIndex {
public:
    struct SearchResult {
        QString id;
        QDateTime createdAt;
        std::optional<QString> language;
        std::optional<QString> audioFilename;
        QString polisherKind;
        QString modelName;
        std::optional<double> durationSeconds;
        QString snippet;
        QString polishedText;
        QString rawText;
        friend bool operator==(const SearchResult&, const SearchResult&) = default;
    };

    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr int kOpenWaitMs = 1000;
    static inline const QString kTokenizer = QStringLiteral("unicode61 remove_diacritics 2");

    enum class Opening { Now, InBackground };

    // No path: defaultPath(). Creates the folder, opens (or creates) the file and makes sure the
    // table is current; a table made with another tokenizer is dropped and created again empty.
    // InBackground returns at once and does all of that on the worker (the application's launch).
    explicit TranscriptSearchIndex(std::optional<QString> dbPath = std::nullopt, Opening opening = Opening::Now);
    ~TranscriptSearchIndex();
    TranscriptSearchIndex(const TranscriptSearchIndex&) = delete;
    TranscriptSearchIndex& operator=(const TranscriptSearchIndex&) = delete;

    static QString defaultPath();
    const QString& dbPath() const { return dbPath_; }
    // Waits for an open in the background as reads do.
    bool isOpen() const;
    // Without waiting: an open in the background or a refresh (its check, its rebuild and the
    // writes that waited for it) runs, so a read may have to wait for its lock or its open.
    bool isBusy() const { return !workerDone_; }

    int rowCount() const;
    // Replaces any row with the record's id; true when the row was written (or taken into a
    // rebuild under way). False while an open in the background has not succeeded: the change is
    // kept and written once an open does (a failed one is tried again at the next change).
    bool upsert(const TranscriptMetadata& record);
    // True when the delete ran to completion, also when no row matched; kept as upsert keeps.
    bool deleteRecord(const QString& id);
    QList<SearchResult> latest(int limit) const;
    // The query is trimmed; an empty one gives latest(limit).
    QList<SearchResult> search(const QString& query, int limit) const;
    // Empties the table and adds every record store.loadAll() returns, in one transaction on a
    // connection of its own; the files it takes no row from are remembered for refresh().
    // Meanwhile searches read the index as it was, and upserts and deletes wait in memory until
    // they are written with the new rows, so a record upserted meanwhile is in the index once.
    // Does nothing while another rebuild runs.
    void reindexFromDisk(const TranscriptMetadataStore& store);

    // Returns at once; on a worker thread, rebuilds as reindexFromDisk when the folder's metadata
    // files are not the index's rows plus the files the last rebuild took no row from (those
    // counted only while each keeps its size and time). An empty or unlistable folder rebuilds
    // nothing. `done` then runs on the worker with whether it rebuilt, unless stopped first; on a
    // closed index nothing runs. Called while the index opens in the background, the refresh
    // follows the open on the same worker.
    // A call while a refresh runs does nothing.
    void refreshInBackground(const QString& metadataDirectory, std::function<void(bool rebuilt)> done = {});
    // Stops a background refresh and waits for its worker; a rebuild it stops is rolled back.
    void stopRefresh();

    // Stops a background refresh, then closes the connection; every later call behaves as
    // without a database. Clearing all data closes the index before removing its files.
    void close();
    // Removes the database file and its "-journal", "-wal" and "-shm" companions. True when none
    // of them is left; the first failure is described in `error`.
    static bool removeFiles(const QString& dbPath, QString* error = nullptr);

    // The pieces of a search, for tests.
    static QString likePattern(const QString& trimmedQuery);
    static QString snippet(const QString& polishedText, const QString& rawText, const QString& highlightQuery);

private:
    // Opens db_; on the worker when opened in the background.
    void openDatabase();
    // The worker of an open in the background: the open, then the changes and the refresh that
    // waited for it.
    void openOnWorker();
    // After an open in the background failed: another one, on the worker.
    void reopenInBackground();
    bool write(const QString& id, const std::optional<TranscriptMetadata>& record);
    // With pendingMutex_ only: true when a rebuild runs and took the write into pending_.
    bool queueForRebuild(const QString& id, const std::optional<TranscriptMetadata>& record);
    QHash<QString, std::optional<TranscriptMetadata>> takePending();
    // Writes taken from pending_ and not written, put back unless a newer one came for the id.
    void requeue(const QHash<QString, std::optional<TranscriptMetadata>>& writes);
    // With the lock for db_ held: waits for an open in the background, at most kOpenWaitMs.
    void waitForOpenLocked(std::unique_lock<std::mutex>& lock) const;
    void runRefresh(const QString& metadataDirectory, const std::function<void(bool)>& done);
    // On a connection not yet shared; true when the side tables are in use.
    static bool ensureSchema(sqlite3* db);
    static bool ensureKeys(sqlite3* db);
    // On `db`: the caller holds the lock for db_, or owns the connection.
    bool insertLocked(sqlite3* db, const TranscriptMetadata& record, bool replace);
    bool deleteLocked(sqlite3* db, const QString& id);
    // An upsert (a record) or a delete (none) of one id in its own transaction.
    bool writeLocked(sqlite3* db, const QString& id, const std::optional<TranscriptMetadata>& record);
    bool rebuild(const QString& directory, const std::atomic<bool>* stop);
    bool fillRebuild(sqlite3* db, const QList<TranscriptMetadataStore::ScannedFile>& files, const std::atomic<bool>* stop);
    QList<SearchResult> latestLocked(int limit) const;
    // Through the trigram table when the query has three characters or more and names few rows;
    // none when the walk over all rows is the better plan.
    std::optional<QList<SearchResult>> searchCandidatesLocked(const QString& trimmed, const QString& pattern,
                                                              int limit) const;

    QString dbPath_;
    // Guards db_ and the state of the open; held for every statement on db_.
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    // The searches' statements prepared on db_, by their text, under mutex_; finalized before db_
    // is closed.
    mutable std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
    // False when the side table could not be made; the plain statements are used then.
    bool keys_ = false;
    // True until an open in the background has ended (opened or failed).
    bool opening_ = false;
    // An open in the background failed: changes are kept, and the next one opens again.
    bool reopenOnWrite_ = false;
    mutable std::condition_variable opened_;
    // A refresh asked for while opening, run by the worker right after the open.
    std::optional<std::pair<QString, std::function<void(bool)>>> refreshAfterOpen_;
    // Guards rebuilding_ and pending_, so that a write during a rebuild is queued without waiting
    // for a search that holds mutex_. Taken after mutex_ when both are held, never before it.
    mutable std::mutex pendingMutex_;
    bool rebuilding_ = false;
    // Writes made during a rebuild or the open, by id: a record to upsert, none to delete.
    QHash<QString, std::optional<TranscriptMetadata>> pending_;

    std::mutex workerMutex_;
    std::thread worker_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> workerDone_ = true;
};

}  // namespace tv
