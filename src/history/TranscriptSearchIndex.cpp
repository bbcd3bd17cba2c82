#include "history/TranscriptSearchIndex.h"

#include "base/Logger.h"
#include "base/PrivateFiles.h"
#include "base/TextMetrics.h"
#include "config/DataLocation.h"
#include "config/Uuid.h"
#include "history/SearchIndexStatements.h"
#include "history/TranscriptMetadataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tv {
namespace {

using namespace search_index_sql;

constexpr int kExcerptWindow = 48;
constexpr int kPlainSnippetLength = 160;

class Statement {
public:
    // A null `sql` makes a statement that is never ok().
    Statement(sqlite3* db, const char* sql) {
        if (sql) rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    // One of the connection's prepared statements, lent: reset and unbound when done, so that it
    // holds no read transaction open between searches.
    static Statement lent(sqlite3_stmt* stmt) { return Statement(stmt); }
    ~Statement() {
        if (owned_) sqlite3_finalize(stmt_);
        else if (stmt_) reset();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    void bind(int i, const QString& text) { bind(i, text.toUtf8()); }
    void bind(int i, const QByteArray& utf8) {
        sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, const std::optional<QString>& text) {
        if (text) bind(i, *text);
        else sqlite3_bind_null(stmt_, i);
    }
    void bind(int i, const std::optional<double>& value) {
        if (value) sqlite3_bind_double(stmt_, i, *value);
        else sqlite3_bind_null(stmt_, i);
    }
    void bindInt(int i, qint64 value) { sqlite3_bind_int64(stmt_, i, value); }
    void bindLimit(int i, int limit) { sqlite3_bind_int(stmt_, i, limit); }
    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    sqlite3_stmt* get() const { return stmt_; }

    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    QString text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(stmt_, column));
    }
    std::optional<QString> optionalText(int column) const {
        if (isNull(column)) return std::nullopt;
        return text(column);
    }

private:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt), rc_(stmt ? SQLITE_OK : SQLITE_ERROR), owned_(false) {}

    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
    bool owned_ = true;
};

// Preparing a search's statements at every call took about a tenth of it: the index's connection
// keeps them, one of each text, lent to one use at a time under the index's lock.
Statement prepared(sqlite3* db, std::vector<std::pair<const char*, sqlite3_stmt*>>& kept, const char* sql) {
    auto it = std::find_if(kept.begin(), kept.end(), [sql](const auto& s) { return s.first == sql; });
    if (it == kept.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return Statement::lent(nullptr);
        }
        it = kept.insert(kept.end(), {sql, stmt});
    }
    return Statement::lent(it->second);
}

QString lastError(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message ? QString::fromUtf8(message) : QStringLiteral("?");
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Null on failure (logged).
sqlite3* openConnection(const QString& dbPath, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Logger::error(QStringLiteral("sqlite open failed (%1): %2").arg(rc).arg(db ? lastError(db) : QStringLiteral("?")));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Another connection's write lock is waited out instead of failing the statement at once.
    sqlite3_busy_timeout(db, TranscriptSearchIndex::kBusyTimeoutMs);
    // Otherwise binding a LIKE pattern expires the statement, and its next step prepares it anew:
    // once per candidate row of a search, and the kept statements would gain nothing.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    return db;
}

bool stopped(const std::atomic<bool>* stop) { return stop && *stop; }

QString createdAtText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// The statements that add one record, prepared once for all the rows of a rebuild: preparing
// them for each row cost about a sixth of the rebuild's instructions. Without the side tables
// only the first.
struct InsertStatements {
    InsertStatements(sqlite3* db, bool keys)
        : row(db, kInsert), key(db, keys ? kInsertKey : nullptr), trigrams(db, keys ? kInsertTrigrams : nullptr), keys(keys) {}
    Statement row;
    Statement key;
    Statement trigrams;
    bool keys;
};

// Inside a transaction when the side table is in use.
bool insertRow(sqlite3* db, InsertStatements& s, const TranscriptMetadata& record) {
    if (!s.row.ok() || (s.keys && (!s.key.ok() || !s.trigrams.ok()))) {
        Logger::error(QStringLiteral("sqlite prepare insert failed: ") + lastError(db));
        return false;
    }
    const QByteArray id = uuidString(record.id).toUtf8();
    const QByteArray createdAt = createdAtText(record.createdAt).toUtf8();
    const QByteArray raw = record.rawText.toUtf8();
    const QByteArray polished = record.polishedText.toUtf8();
    Statement& insert = s.row;
    insert.bind(1, id);
    insert.bind(2, createdAt);
    insert.bind(3, record.language);
    insert.bind(4, record.audioFilename);
    insert.bind(5, record.polisherKind);
    insert.bind(6, record.modelName);
    insert.bind(7, record.durationSeconds);
    insert.bind(8, raw);
    insert.bind(9, polished);
    const bool inserted = insert.step() == SQLITE_DONE;
    insert.reset();
    if (!inserted) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db));
        return false;
    }
    if (!s.keys) return true;
    const qint64 rowid = sqlite3_last_insert_rowid(db);
    s.key.bindInt(1, rowid);
    s.key.bind(2, id);
    s.key.bind(3, createdAt);
    s.trigrams.bindInt(1, rowid);
    s.trigrams.bind(2, raw);
    s.trigrams.bind(3, polished);
    const bool keyed = s.key.step() == SQLITE_DONE && s.trigrams.step() == SQLITE_DONE;
    s.key.reset();
    s.trigrams.reset();
    if (!keyed) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db));
        return false;
    }
    return true;
}

// The form the index writes, "yyyy-MM-ddTHH:mm:ss.zzzZ", read straight off the column's bytes:
// a QString and the general parser per row cost about a microsecond, a tenth of a search's rows.
QDateTime createdAtOf(const Statement& s, int column) {
    static constexpr char kForm[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), column));
    bool ours = t && sqlite3_column_bytes(s.get(), column) == int(sizeof kForm - 1);
    for (size_t i = 0; ours && i < sizeof kForm - 1; ++i)
        ours = kForm[i] == 'd' ? t[i] >= '0' && t[i] <= '9' : t[i] == kForm[i];
    if (ours) {
        const auto n = [t](int at, int len) {
            int v = 0;
            for (int i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
            return v;
        };
        const QDate date(n(0, 4), n(5, 2), n(8, 2));
        const QTime time(n(11, 2), n(14, 2), n(17, 2), n(20, 3));
        if (date.isValid() && time.isValid()) return QDateTime(date, time, Qt::UTC);
    }
    QDateTime when = QDateTime::fromString(s.text(column), Qt::ISODateWithMs);
    if (!when.isValid() || when.timeSpec() == Qt::LocalTime) return QDateTime::currentDateTimeUtc();
    return when.toUTC();
}

// The excerpt around the match [from, from + length) of `text`, in user-perceived characters.
// Only the boundaries near the match are walked: listing every one of a long text cost a third of
// a search.
QString centeredExcerpt(const QString& text, qsizetype from, qsizetype length) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // A match that starts or ends inside a character takes the whole character.
    finder.setPosition(from);
    const qsizetype matchStart = finder.isAtBoundary() ? from : finder.toPreviousBoundary();
    finder.setPosition(from + length);
    const qsizetype matchEnd = finder.isAtBoundary() ? from + length : finder.toNextBoundary();
    qsizetype start = matchStart;
    finder.setPosition(start);
    for (int n = 0; n < kExcerptWindow && start > 0; ++n) start = finder.toPreviousBoundary();
    qsizetype end = matchEnd;
    finder.setPosition(end);
    for (int n = 0; n < kExcerptWindow && end < text.size(); ++n) end = finder.toNextBoundary();
    const QStringView all(text);
    QString out;
    out.reserve(end - start + 10);
    if (start > 0) out += QLatin1String("...");
    out += all.sliced(start, matchStart - start);
    out += QLatin1String("<<");
    out += all.sliced(matchStart, matchEnd - matchStart);
    out += QLatin1String(">>");
    out += all.sliced(matchEnd, end - matchEnd);
    if (end < text.size()) out += QLatin1String("...");
    return out;
}

TranscriptSearchIndex::SearchResult readRow(const Statement& s, const QString& highlight) {
    TranscriptSearchIndex::SearchResult r;
    r.id = s.text(0);
    r.createdAt = createdAtOf(s, 1);
    r.language = s.optionalText(2);
    r.audioFilename = s.optionalText(3);
    r.polisherKind = s.isNull(4) ? QStringLiteral("?") : s.text(4);
    r.modelName = s.isNull(5) ? QStringLiteral("?") : s.text(5);
    if (!s.isNull(6)) r.durationSeconds = sqlite3_column_double(s.get(), 6);
    r.polishedText = s.text(7);
    r.rawText = s.text(8);
    r.snippet = TranscriptSearchIndex::snippet(r.polishedText, r.rawText, highlight);
    return r;
}

QList<TranscriptSearchIndex::SearchResult> collect(Statement& s, const QString& highlight) {
    QList<TranscriptSearchIndex::SearchResult> rows;
    while (s.step() == SQLITE_ROW) {
        if (s.isNull(0) || s.isNull(1)) continue;
        rows.append(readRow(s, highlight));
    }
    return rows;
}

// The folder's files are not the rows plus the files the last rebuild took no row from, or one
// of those changed since.
bool staleAgainst(sqlite3* db, const QString& directory) {
    const std::optional<QStringList> files = TranscriptMetadataStore::metadataFileURLs(directory);
    if (!files || files->isEmpty()) return false;
    Statement count(db, kCount);
    if (!count.ok() || count.step() != SQLITE_ROW) return true;
    qint64 known = sqlite3_column_int64(count.get(), 0);
    QSet<QString> accounted;
    Statement skipped(db, kReadSkipped);
    while (skipped.ok() && skipped.step() == SQLITE_ROW) {
        const QFileInfo info(QDir(directory).filePath(skipped.text(0)));
        if (!info.exists() || info.size() != sqlite3_column_int64(skipped.get(), 1) ||
            info.lastModified().toMSecsSinceEpoch() != sqlite3_column_int64(skipped.get(), 2))
            return true;
        accounted.insert(skipped.text(0));
        ++known;
    }
    if (files->size() != known) return true;

    // The same count can still hide a file without its row (a change that never reached the index
    // beside a row whose file was removed): every file must be a row's or a remembered one.
    QSet<QString> ids;
    Statement rows(db, kReadFileKeys);
    while (rows.ok() && rows.step() == SQLITE_ROW) {
        TranscriptMetadata keys;
        const QString id = rows.text(0);
        keys.id = parseUuid(id).value_or(QUuid());
        if (!rows.isNull(1)) keys.audioFilename = rows.text(1);
        accounted.insert(TranscriptMetadataStore::fileName(keys));
        ids.insert(id);
    }
    for (const QString& path : *files) {
        if (accounted.contains(QFileInfo(path).fileName())) continue;
        // Named otherwise than it would be saved (renamed, copied in): its record tells.
        const std::optional<TranscriptMetadata> record = TranscriptMetadataStore::loadFile(path);
        if (!record || !ids.contains(uuidString(record->id))) return true;
    }
    return false;
}

}  // namespace

TranscriptSearchIndex::TranscriptSearchIndex(std::optional<QString> dbPath, Opening opening)
    : dbPath_(dbPath ? *dbPath : defaultPath()) {
    if (opening == Opening::Now) {
        openDatabase();
        return;
    }
    opening_ = true;
    workerDone_ = false;
    worker_ = std::thread([this] { openOnWorker(); });
}

void TranscriptSearchIndex::openOnWorker() {
    openDatabase();
    std::optional<std::pair<QString, std::function<void(bool)>>> refresh;
    std::optional<qsizetype> kept;
    {
        std::lock_guard lock(mutex_);
        opening_ = false;
        if (db_) {
            reopenOnWrite_ = false;
            // Written before anything asked later.
            const QHash<QString, std::optional<TranscriptMetadata>> waiting = takePending();
            for (auto it = waiting.begin(); it != waiting.end(); ++it) writeLocked(db_, it.key(), it.value());
            refresh = std::exchange(refreshAfterOpen_, std::nullopt);
        } else {
            // The writes stay, and so does the launch's refresh: the next write tries the open again.
            reopenOnWrite_ = true;
            std::lock_guard queued(pendingMutex_);
            kept = pending_.size();
        }
        // In the same step as opening_: whoever sees the open done sees this worker free.
        if (!refresh) workerDone_ = true;
    }
    opened_.notify_all();
    if (kept) Logger::error(QStringLiteral("Search index could not be opened; %1 change(s) kept until it opens").arg(*kept));
    if (!refresh) return;
    if (!stop_) runRefresh(refresh->first, refresh->second);
    workerDone_ = true;
}

void TranscriptSearchIndex::reopenInBackground() {
    std::lock_guard workerLock(workerMutex_);
    {
        std::lock_guard lock(mutex_);
        if (db_ || opening_ || !reopenOnWrite_) return;
        opening_ = true;
    }
    // The failed open's worker is done, or about to be.
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    workerDone_ = false;
    worker_ = std::thread([this] { openOnWorker(); });
}

void TranscriptSearchIndex::openDatabase() {
    PrivateFiles::makeFolder(QFileInfo(dbPath_).absolutePath());
    // SQLite makes its file 0644 less the umask, and the -wal and -shm files as the database is.
    PrivateFiles::createFile(dbPath_);
    sqlite3* db = openConnection(dbPath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    bool keys = false;
    if (db) {
        // A commit appends to the write-ahead log without waiting for the disk: a killed process
        // loses no commit and the file stays whole; a power cut may lose the last commits, which
        // the launch check refills from the metadata files. Where the log is not possible (no
        // shared memory on the file system) the rollback journal stays.
        exec(db, "PRAGMA journal_mode = WAL;");
        exec(db, "PRAGMA synchronous = NORMAL;");
        keys = ensureSchema(db);
    }
    std::lock_guard lock(mutex_);
    db_ = db;
    keys_ = keys;
}

void TranscriptSearchIndex::waitForOpenLocked(std::unique_lock<std::mutex>& lock) const {
    if (opening_) opened_.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [this] { return !opening_; });
}

TranscriptSearchIndex::~TranscriptSearchIndex() { close(); }

QString TranscriptSearchIndex::defaultPath() {
    return QDir(DataLocation::rootDirectory()).filePath(QStringLiteral("index.sqlite"));
}

bool TranscriptSearchIndex::isOpen() const {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    return db_ != nullptr;
}

void TranscriptSearchIndex::close() {
    stopRefresh();
    std::lock_guard lock(mutex_);
    reopenOnWrite_ = false;
    {
        // A rebuild still running on another thread queues no more: later writes find no database.
        std::lock_guard queued(pendingMutex_);
        rebuilding_ = false;
        pending_.clear();
    }
    refreshAfterOpen_.reset();
    if (!db_) return;
    for (const auto& kept : statements_) sqlite3_finalize(kept.second);
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool TranscriptSearchIndex::removeFiles(const QString& dbPath, QString* error) {
    bool ok = true;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        QFile file(dbPath + QLatin1String(suffix));
        if (!file.exists()) continue;
        if (!file.remove()) {
            if (ok && error) *error = file.errorString();
            ok = false;
        }
    }
    return ok;
}

bool TranscriptSearchIndex::ensureSchema(sqlite3* db) {
    bool outdated = false;
    {
        Statement read(db, kStoredDefinition);
        if (read.ok()) {
            read.bind(1, QStringLiteral("transcripts_fts"));
            outdated = read.step() == SQLITE_ROW && !read.isNull(0) &&
                       !read.text(0).contains(QStringLiteral("tokenize = '") + kTokenizer + QLatin1Char('\''));
        }
    }
    // Dropped once the reading statement is finished: an open statement keeps the table locked.
    if (outdated) {
        Logger::info(QStringLiteral("sqlite FTS5 tokenizer outdated; rebuilding index with ") + kTokenizer);
        exec(db, kDropTable);
    }
    char* message = nullptr;
    if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, &message) != SQLITE_OK) {
        Logger::error(QStringLiteral("sqlite create schema failed: ") +
                      (message ? QString::fromUtf8(message) : QStringLiteral("unknown")));
    }
    sqlite3_free(message);
    const bool keys = ensureKeys(db);
    // Without it every file counts as a row at the launch check, as before it existed.
    exec(db, kCreateSkipped);
    return keys;
}

bool TranscriptSearchIndex::ensureKeys(sqlite3* db) {
    if (!exec(db, kCreateKeys) || !exec(db, kCreateTrigrams)) return false;
    auto count = [db](const char* sql) {
        Statement s(db, sql);
        return s.ok() && s.step() == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : qint64(-1);
    };
    // Rows written without the side tables (a dropped table, another writer) are picked up here.
    const qint64 rows = count(kCount);
    if (rows >= 0 && rows == count(kCountKeys) && rows == count(kCountTrigrams)) return true;
    if (!exec(db, "BEGIN IMMEDIATE;")) return false;
    if (exec(db, kFillSideTables) && exec(db, "COMMIT;")) return true;
    exec(db, "ROLLBACK;");
    return false;
}

int TranscriptSearchIndex::rowCount() const {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    if (!db_) return 0;
    Statement s(db_, kCount);
    if (!s.ok() || s.step() != SQLITE_ROW) return 0;
    return sqlite3_column_int(s.get(), 0);
}

bool TranscriptSearchIndex::deleteLocked(sqlite3* db, const QString& id) {
    if (!keys_) {
        Statement s(db, kDeleteById);
        if (!s.ok()) return false;
        s.bind(1, id);
        return s.step() == SQLITE_DONE;
    }
    Statement rows(db, kRowsOfId);
    Statement texts(db, kTextsOfRow);
    Statement deleteTrigrams(db, kDeleteTrigrams);
    Statement deleteRow(db, kDeleteRow);
    Statement deleteKeys(db, kDeleteKeys);
    if (!rows.ok() || !texts.ok() || !deleteTrigrams.ok() || !deleteRow.ok() || !deleteKeys.ok()) return false;
    rows.bind(1, id);
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const qint64 rowid = sqlite3_column_int64(rows.get(), 0);
        // A contentless table forgets a row only when told the texts it was given.
        texts.bindInt(1, rowid);
        if (texts.step() == SQLITE_ROW) {
            deleteTrigrams.bindInt(1, rowid);
            sqlite3_bind_value(deleteTrigrams.get(), 2, sqlite3_column_value(texts.get(), 0));
            sqlite3_bind_value(deleteTrigrams.get(), 3, sqlite3_column_value(texts.get(), 1));
            if (deleteTrigrams.step() != SQLITE_DONE) return false;
            deleteTrigrams.reset();
        }
        texts.reset();
        deleteRow.bindInt(1, rowid);
        if (deleteRow.step() != SQLITE_DONE) return false;
        deleteRow.reset();
    }
    if (rc != SQLITE_DONE) return false;
    deleteKeys.bind(1, id);
    return deleteKeys.step() == SQLITE_DONE;
}

// Inside a transaction when the side table is in use.
bool TranscriptSearchIndex::insertLocked(sqlite3* db, const TranscriptMetadata& record, bool replace) {
    if (replace) deleteLocked(db, uuidString(record.id));
    InsertStatements statements(db, keys_);
    return insertRow(db, statements, record);
}

bool TranscriptSearchIndex::writeLocked(sqlite3* db, const QString& id, const std::optional<TranscriptMetadata>& record) {
    const auto apply = [&] { return record ? insertLocked(db, *record, true) : deleteLocked(db, id); };
    if (!keys_) return apply();
    // The row and its key go together or not at all.
    if (!exec(db, "BEGIN IMMEDIATE;")) {
        if (record) Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db));
        return false;
    }
    if (apply() && exec(db, "COMMIT;")) return true;
    exec(db, "ROLLBACK;");
    return false;
}

bool TranscriptSearchIndex::upsert(const TranscriptMetadata& record) {
    return write(uuidString(record.id), record);
}

bool TranscriptSearchIndex::deleteRecord(const QString& id) { return write(id, std::nullopt); }

bool TranscriptSearchIndex::queueForRebuild(const QString& id, const std::optional<TranscriptMetadata>& record) {
    std::lock_guard queued(pendingMutex_);
    // The rebuild holds the write lock until it commits; it writes this change with its rows.
    if (!rebuilding_) return false;
    pending_.insert(id, record);
    return true;
}

QHash<QString, std::optional<TranscriptMetadata>> TranscriptSearchIndex::takePending() {
    std::lock_guard queued(pendingMutex_);
    return std::exchange(pending_, {});
}

void TranscriptSearchIndex::requeue(const QHash<QString, std::optional<TranscriptMetadata>>& writes) {
    std::lock_guard queued(pendingMutex_);
    // After anything newer for the id.
    for (auto it = writes.begin(); it != writes.end(); ++it) {
        if (!pending_.contains(it.key())) pending_.insert(it.key(), it.value());
    }
}

bool TranscriptSearchIndex::write(const QString& id, const std::optional<TranscriptMetadata>& record) {
    // Before the connection's lock, which a search may hold for a while.
    if (queueForRebuild(id, record)) return true;
    {
        std::lock_guard lock(mutex_);
        // A rebuild begins with this lock held, so it may have begun since.
        if (queueForRebuild(id, record)) return true;
        if (db_) return writeLocked(db_, id, record);
        if (!opening_ && !reopenOnWrite_) return false;
        // Not written yet: kept for the open under way, or for the next one that succeeds.
        {
            std::lock_guard queued(pendingMutex_);
            pending_.insert(id, record);
        }
        if (opening_) return false;
    }
    reopenInBackground();
    return false;
}

QList<TranscriptSearchIndex::SearchResult> TranscriptSearchIndex::latestLocked(int limit) const {
    if (!db_) return {};
    Statement s = prepared(db_, statements_, keys_ ? kLatestByKeys : kLatest);
    if (!s.ok()) return {};
    s.bindLimit(1, limit);
    return collect(s, QString());
}

QList<TranscriptSearchIndex::SearchResult> TranscriptSearchIndex::latest(int limit) const {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    return latestLocked(limit);
}

QString TranscriptSearchIndex::likePattern(const QString& trimmedQuery) {
    QString escaped = trimmedQuery;
    // Backslash first, or the escapes added for % and _ would be doubled too.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QList<TranscriptSearchIndex::SearchResult> TranscriptSearchIndex::search(const QString& query, int limit) const {
    std::unique_lock lock(mutex_);
    waitForOpenLocked(lock);
    if (!db_) return {};
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) return latestLocked(limit);
    const QString pattern = likePattern(trimmed);
    if (keys_ && limit > 0) {
        if (std::optional<QList<SearchResult>> rows = searchCandidatesLocked(trimmed, pattern, limit)) return *rows;
    }
    Statement s = prepared(db_, statements_, keys_ ? kSearchByKeys : kSearch);
    if (!s.ok()) {
        Logger::error(QStringLiteral("sqlite prepare search failed: ") + lastError(db_));
        return {};
    }
    s.bind(1, pattern);
    s.bind(2, pattern);
    s.bindLimit(3, limit);
    return collect(s, trimmed);
}

std::optional<QList<TranscriptSearchIndex::SearchResult>> TranscriptSearchIndex::searchCandidatesLocked(
    const QString& trimmed, const QString& pattern, int limit) const {
    // Trigrams need three characters.
    if (trimmed.toUcs4().size() < 3) return std::nullopt;
    Statement candidates = prepared(db_, statements_, kCandidates);
    if (!candidates.ok()) return std::nullopt;
    // The query as one FTS5 string: quoted, inner quotes doubled; never an expression.
    QString phrase = trimmed;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    candidates.bind(1, QLatin1Char('"') + phrase + QLatin1Char('"'));
    candidates.bindLimit(2, kCandidateLimit + 1);
    std::vector<qint64> found;
    int rc;
    while ((rc = candidates.step()) == SQLITE_ROW) found.push_back(sqlite3_column_int64(candidates.get(), 0));
    if (rc != SQLITE_DONE || found.size() > size_t(kCandidateLimit)) return std::nullopt;
    if (found.empty()) return QList<SearchResult>();
    // As a JSON array, which one statement then puts in order.
    QByteArray rowids = "[";
    for (qint64 rowid : found) rowids.append(QByteArray::number(rowid)).append(',');
    rowids.back() = ']';

    // The candidates in the walk's order (newest first, then the higher rowid), from the side
    // table alone; LIKE then reads the texts only of the rows it gets to before the limit.
    Statement ordered = prepared(db_, statements_, kCandidatesInOrder);
    Statement fetch = prepared(db_, statements_, kMatchingRowById);
    if (!ordered.ok() || !fetch.ok()) return std::nullopt;
    ordered.bind(1, rowids);
    const QByteArray like = pattern.toUtf8();
    QList<SearchResult> rows;
    while (rows.size() < limit && (rc = ordered.step()) == SQLITE_ROW) {
        fetch.bindInt(1, sqlite3_column_int64(ordered.get(), 0));
        fetch.bind(2, like);
        fetch.bind(3, like);
        if (fetch.step() == SQLITE_ROW && !fetch.isNull(0) && !fetch.isNull(1)) rows.append(readRow(fetch, trimmed));
        fetch.reset();
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

QString TranscriptSearchIndex::snippet(const QString& polishedText, const QString& rawText, const QString& highlightQuery) {
    if (!highlightQuery.isEmpty()) {
        qsizetype at = polishedText.indexOf(highlightQuery, 0, Qt::CaseInsensitive);
        if (at >= 0) return centeredExcerpt(polishedText, at, highlightQuery.size());
        at = rawText.indexOf(highlightQuery, 0, Qt::CaseInsensitive);
        if (at >= 0) return QStringLiteral("[raw] ") + centeredExcerpt(rawText, at, highlightQuery.size());
    }
    return TextMetrics::leadingCharacters(polishedText, kPlainSnippetLength);
}

void TranscriptSearchIndex::reindexFromDisk(const TranscriptMetadataStore& store) { rebuild(store.directory(), nullptr); }

bool TranscriptSearchIndex::rebuild(const QString& directory, const std::atomic<bool>* stop) {
    {
        std::unique_lock lock(mutex_);
        waitForOpenLocked(lock);
        if (!db_) return false;
        std::lock_guard queued(pendingMutex_);
        if (rebuilding_) return false;
        rebuilding_ = true;
        pending_.clear();
    }
    // Reading the files takes long, and so does writing them on a connection of our own: until it
    // commits, searches read the index as it was and writes wait in pending_.
    QList<TranscriptMetadataStore::ScannedFile> files = TranscriptMetadataStore::scan(directory, stop);
    sqlite3* db = stopped(stop) ? nullptr : openConnection(dbPath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (db) exec(db, "PRAGMA synchronous = NORMAL;");
    const bool committed = db && fillRebuild(db, files, stop);
    // Freeing the scanned records holds the allocator's lock for a while, and a search waits for
    // it: done while writes are still queued, not while one may wait for that search.
    files = {};
    if (committed) {
        // The log now holds the whole index: emptied here, or the index's connection pays for it
        // at its next commits (checkpoints, with a sync of the file) with its lock held. The
        // first commit into an emptied log syncs the log's new header, tens of milliseconds while
        // the disk still writes the index out: made here by a write of no consequence, not by the
        // next dictation's upsert on the GUI thread.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        exec(db, "PRAGMA user_version = 0;");
        // The writes that came during the commit go in on this connection too, without the index's
        // lock; the rebuild ends once none is left. One that fails is left for the index's own.
        for (bool failed = false; !failed;) {
            QHash<QString, std::optional<TranscriptMetadata>> batch;
            {
                std::lock_guard queued(pendingMutex_);
                if (pending_.isEmpty()) {
                    rebuilding_ = false;
                    break;
                }
                batch = std::exchange(pending_, {});
            }
            QHash<QString, std::optional<TranscriptMetadata>> unwritten;
            for (auto it = batch.begin(); it != batch.end(); ++it) {
                if (failed || !writeLocked(db, it.key(), it.value())) {
                    failed = true;
                    unwritten.insert(it.key(), it.value());
                }
            }
            requeue(unwritten);
        }
    }
    sqlite3_close_v2(db);

    std::lock_guard lock(mutex_);
    // What came after the rebuild took its share, or everything when it did not commit; a write
    // from now on waits for mutex_, so it lands after these.
    QHash<QString, std::optional<TranscriptMetadata>> later;
    {
        std::lock_guard queued(pendingMutex_);
        rebuilding_ = false;
        later = std::exchange(pending_, {});
    }
    if (db_) {
        for (auto it = later.begin(); it != later.end(); ++it) writeLocked(db_, it.key(), it.value());
    }
    return committed;
}

bool TranscriptSearchIndex::fillRebuild(sqlite3* db, const QList<TranscriptMetadataStore::ScannedFile>& files,
                                        const std::atomic<bool>* stop) {
    if (!exec(db, "BEGIN IMMEDIATE;")) {
        Logger::error(QStringLiteral("sqlite rebuild failed: ") + lastError(db));
        return false;
    }
    exec(db, kEmpty);
    if (keys_) exec(db, kEmptyKeys);
    exec(db, kEmptySkipped);
    // Newest first as loadAll orders them; one row per id, as upserting each record in turn
    // would leave it: the last one wins.
    QList<qsizetype> order;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].record) order.append(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return files[a].record->createdAt > files[b].record->createdAt; });
    // Keyed by the id itself: making its text twice per file took about 0.1 s at 100,000 files.
    QHash<QUuid, qsizetype> lastOfId;
    lastOfId.reserve(order.size());
    for (qsizetype i : order) lastOfId.insert(files[i].record->id, i);
    QList<bool> taken(files.size(), false);
    {
        InsertStatements statements(db, keys_);
        for (qsizetype i : order) {
            if (stopped(stop)) break;
            if (lastOfId.value(files[i].record->id) != i) continue;
            insertRow(db, statements, *files[i].record);
            taken[i] = true;
        }
    }
    Statement skipped(db, kInsertSkipped);
    for (qsizetype i = 0; i < files.size() && skipped.ok() && !stopped(stop); ++i) {
        if (taken[i]) continue;
        skipped.bind(1, files[i].name);
        skipped.bindInt(2, files[i].size);
        skipped.bindInt(3, files[i].modifiedMs);
        skipped.step();
        skipped.reset();
    }
    QHash<QString, std::optional<TranscriptMetadata>> meanwhile;
    if (!stopped(stop)) meanwhile = takePending();
    for (auto it = meanwhile.begin(); it != meanwhile.end(); ++it) {
        if (it.value()) insertLocked(db, *it.value(), true);
        else deleteLocked(db, it.key());
    }
    // Without the side tables the trigram statement fails after the first one ran; that is all.
    if (!stopped(stop)) exec(db, kOptimize);
    if (!stopped(stop) && exec(db, "COMMIT;")) return true;
    exec(db, "ROLLBACK;");
    // Not written here: left for the index's own connection.
    requeue(meanwhile);
    return false;
}

void TranscriptSearchIndex::refreshInBackground(const QString& metadataDirectory, std::function<void(bool)> done) {
    std::lock_guard workerLock(workerMutex_);
    {
        std::lock_guard lock(mutex_);
        if (opening_) {
            if (!refreshAfterOpen_) refreshAfterOpen_.emplace(metadataDirectory, std::move(done));
            return;
        }
        if (!db_) return;
    }
    if (worker_.joinable()) {
        if (!workerDone_) return;
        worker_.join();
    }
    stop_ = false;
    workerDone_ = false;
    worker_ = std::thread([this, metadataDirectory, done = std::move(done)] {
        runRefresh(metadataDirectory, done);
        workerDone_ = true;
    });
}

void TranscriptSearchIndex::runRefresh(const QString& metadataDirectory, const std::function<void(bool)>& done) {
    // The check reads on a connection of its own: counting 100,000 rows takes a while, and the
    // index's connection serves searches and upserts meanwhile.
    sqlite3* db = openConnection(dbPath_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    const bool stale = db && staleAgainst(db, metadataDirectory);
    sqlite3_close_v2(db);
    const bool rebuilt = stale && !stop_ && rebuild(metadataDirectory, &stop_);
    if (done && !stop_) done(rebuilt);
}

void TranscriptSearchIndex::stopRefresh() {
    std::lock_guard workerLock(workerMutex_);
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

}  // namespace tv
