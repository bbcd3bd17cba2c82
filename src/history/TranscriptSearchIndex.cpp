#include "history/TranscriptSearchIndex.h"

#include "base/Logger.h"
#include "base/TextMetrics.h"
#include "config/DataLocation.h"
#include "config/Uuid.h"
#include "history/TranscriptMetadataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace tv {
namespace {

const char* const kCreateTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_fts USING fts5(\n"
    "    id UNINDEXED,\n"
    "    created_at UNINDEXED,\n"
    "    language UNINDEXED,\n"
    "    audio_filename UNINDEXED,\n"
    "    polisher_kind UNINDEXED,\n"
    "    model_name UNINDEXED,\n"
    "    duration_seconds UNINDEXED,\n"
    "    raw_text,\n"
    "    polished_text,\n"
    "    tokenize = 'unicode61 remove_diacritics 2'\n"
    ");";
const char* const kStoredDefinition = "SELECT sql FROM sqlite_master WHERE type='table' AND name=?;";
const char* const kDropTable = "DROP TABLE transcripts_fts;";
const char* const kCount = "SELECT COUNT(*) FROM transcripts_fts;";
const char* const kEmpty = "DELETE FROM transcripts_fts;";
const char* const kDeleteById = "DELETE FROM transcripts_fts WHERE id = ?;";
const char* const kInsert =
    "INSERT INTO transcripts_fts\n"
    "    (id, created_at, language, audio_filename, polisher_kind, model_name, duration_seconds, raw_text, polished_text)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char* const kLatest =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";
const char* const kSearch =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts\n"
    "WHERE polished_text LIKE ? ESCAPE '\\'\n"
    "   OR raw_text LIKE ? ESCAPE '\\'\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";

// The side table: where each id's row is, and the order of the rows. The FTS5 table keeps its
// id in an unindexed column, so finding a row by id there means reading every row.
const char* const kCreateKeys =
    "CREATE TABLE IF NOT EXISTS transcripts_keys (\n"
    "    fts_rowid INTEGER PRIMARY KEY,\n"
    "    id TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS transcripts_keys_id ON transcripts_keys(id);\n"
    "CREATE INDEX IF NOT EXISTS transcripts_keys_created ON transcripts_keys(created_at);";
// The texts' trigrams, without a copy of the texts (contentless): a substring of three or more
// characters can only be in the rows this table names, so a search reads those rows instead of all.
// Its folding is wider than LIKE's, so it names a superset and LIKE still decides.
const char* const kCreateTrigrams =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_trigram USING fts5(\n"
    "    raw_text, polished_text, content = '', tokenize = 'trigram'\n"
    ");";
const char* const kCountKeys = "SELECT COUNT(*) FROM transcripts_keys;";
const char* const kCountTrigrams = "SELECT COUNT(*) FROM transcripts_trigram;";
const char* const kFillSideTables =
    "DELETE FROM transcripts_keys;\n"
    "INSERT INTO transcripts_keys (fts_rowid, id, created_at)\n"
    "    SELECT rowid, id, created_at FROM transcripts_fts WHERE id IS NOT NULL AND created_at IS NOT NULL;\n"
    "INSERT INTO transcripts_trigram (transcripts_trigram) VALUES ('delete-all');\n"
    "INSERT INTO transcripts_trigram (rowid, raw_text, polished_text)\n"
    "    SELECT fts_rowid, raw_text, polished_text FROM transcripts_keys\n"
    "    CROSS JOIN transcripts_fts ON transcripts_fts.rowid = transcripts_keys.fts_rowid;";
const char* const kRowsOfId = "SELECT fts_rowid FROM transcripts_keys WHERE id = ?;";
const char* const kTextsOfRow = "SELECT raw_text, polished_text FROM transcripts_fts WHERE rowid = ?;";
const char* const kDeleteTrigrams =
    "INSERT INTO transcripts_trigram (transcripts_trigram, rowid, raw_text, polished_text) VALUES ('delete', ?, ?, ?);";
const char* const kDeleteRow = "DELETE FROM transcripts_fts WHERE rowid = ?;";
const char* const kDeleteKeys = "DELETE FROM transcripts_keys WHERE id = ?;";
const char* const kInsertKey = "INSERT INTO transcripts_keys (fts_rowid, id, created_at) VALUES (?, ?, ?);";
const char* const kInsertTrigrams = "INSERT INTO transcripts_trigram (rowid, raw_text, polished_text) VALUES (?, ?, ?);";
const char* const kEmptyKeys =
    "DELETE FROM transcripts_keys;\n"
    "INSERT INTO transcripts_trigram (transcripts_trigram) VALUES ('delete-all');";
const char* const kCandidates = "SELECT rowid FROM transcripts_trigram WHERE transcripts_trigram MATCH ? LIMIT ?;";
// One candidate: kept when LIKE holds, with what orders it.
const char* const kCheckCandidate =
    "SELECT k.created_at FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid\n"
    "WHERE k.fts_rowid = ? AND (f.polished_text LIKE ? ESCAPE '\\' OR f.raw_text LIKE ? ESCAPE '\\');";
const char* const kRowById =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts WHERE rowid = ?;";
// Rows newest first by the side table, each looked up by rowid: only the rows walked are read.
const char* const kLatestByKeys =
    "SELECT f.id, f.created_at, f.language, f.audio_filename, f.polisher_kind, f.model_name,\n"
    "       f.duration_seconds, f.polished_text, f.raw_text\n"
    "FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid\n"
    "ORDER BY k.created_at DESC\n"
    "LIMIT ?;";
const char* const kSearchByKeys =
    "SELECT f.id, f.created_at, f.language, f.audio_filename, f.polisher_kind, f.model_name,\n"
    "       f.duration_seconds, f.polished_text, f.raw_text\n"
    "FROM transcripts_keys AS k CROSS JOIN transcripts_fts AS f ON f.rowid = k.fts_rowid\n"
    "WHERE f.polished_text LIKE ? ESCAPE '\\'\n"
    "   OR f.raw_text LIKE ? ESCAPE '\\'\n"
    "ORDER BY k.created_at DESC\n"
    "LIMIT ?;";

constexpr int kExcerptWindow = 48;
// Up to this many candidate rows are checked one by one; with more the matches are dense, and
// walking the rows newest first reaches the limit sooner. About sqrt(100 * 100,000).
constexpr int kCandidateLimit = 3000;
constexpr int kPlainSnippetLength = 160;

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    void bind(int i, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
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
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

QString lastError(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message ? QString::fromUtf8(message) : QStringLiteral("?");
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

QString createdAtText(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

QDateTime parseCreatedAt(const QString& text) {
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid() || when.timeSpec() == Qt::LocalTime) return QDateTime::currentDateTimeUtc();
    return when.toUTC();
}

QList<qsizetype> graphemeBoundaries(const QString& text) {
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) boundaries.append(finder.position());
    if (boundaries.last() != text.size()) boundaries.append(text.size());
    return boundaries;
}

// The excerpt around the match [from, from + length) of `text`, in user-perceived characters.
QString centeredExcerpt(const QString& text, qsizetype from, qsizetype length) {
    const QList<qsizetype> b = graphemeBoundaries(text);
    const int last = int(b.size()) - 1;
    // A match that starts or ends inside a character takes the whole character.
    const int matchStart = int(std::upper_bound(b.begin(), b.end(), from) - b.begin()) - 1;
    const int matchEnd = int(std::lower_bound(b.begin(), b.end(), from + length) - b.begin());
    const int start = std::max(0, matchStart - kExcerptWindow);
    const int end = std::min(last, matchEnd + kExcerptWindow);
    auto slice = [&](int a, int z) { return text.mid(b[a], b[z] - b[a]); };
    QString out;
    if (start > 0) out += QStringLiteral("...");
    out += slice(start, matchStart);
    out += QStringLiteral("<<") + slice(matchStart, matchEnd) + QStringLiteral(">>");
    out += slice(matchEnd, end);
    if (end < last) out += QStringLiteral("...");
    return out;
}

TranscriptSearchIndex::SearchResult readRow(const Statement& s, const QString& highlight) {
    TranscriptSearchIndex::SearchResult r;
    r.id = s.text(0);
    r.createdAt = parseCreatedAt(s.text(1));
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

}  // namespace

TranscriptSearchIndex::TranscriptSearchIndex(std::optional<QString> dbPath)
    : dbPath_(dbPath ? *dbPath : defaultPath()) {
    QDir().mkpath(QFileInfo(dbPath_).absolutePath());
    const QByteArray path = QFile::encodeName(dbPath_);
    const int rc =
        sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Logger::error(QStringLiteral("sqlite open failed (%1): %2").arg(rc).arg(db_ ? lastError(db_) : QStringLiteral("?")));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    ensureSchema();
}

TranscriptSearchIndex::~TranscriptSearchIndex() { close(); }

QString TranscriptSearchIndex::defaultPath() {
    return QDir(DataLocation::rootDirectory()).filePath(QStringLiteral("index.sqlite"));
}

bool TranscriptSearchIndex::isOpen() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

void TranscriptSearchIndex::close() {
    std::lock_guard lock(mutex_);
    if (!db_) return;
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

void TranscriptSearchIndex::ensureSchema() {
    bool outdated = false;
    {
        Statement read(db_, kStoredDefinition);
        if (read.ok()) {
            read.bind(1, QStringLiteral("transcripts_fts"));
            outdated = read.step() == SQLITE_ROW && !read.isNull(0) &&
                       !read.text(0).contains(QStringLiteral("tokenize = '") + kTokenizer + QLatin1Char('\''));
        }
    }
    // Dropped once the reading statement is finished: an open statement keeps the table locked.
    if (outdated) {
        Logger::info(QStringLiteral("sqlite FTS5 tokenizer outdated; rebuilding index with ") + kTokenizer);
        exec(db_, kDropTable);
    }
    char* message = nullptr;
    if (sqlite3_exec(db_, kCreateTable, nullptr, nullptr, &message) != SQLITE_OK) {
        Logger::error(QStringLiteral("sqlite create schema failed: ") +
                      (message ? QString::fromUtf8(message) : QStringLiteral("unknown")));
    }
    sqlite3_free(message);
    keys_ = ensureKeys();
}

bool TranscriptSearchIndex::ensureKeys() {
    if (!exec(db_, kCreateKeys) || !exec(db_, kCreateTrigrams)) return false;
    auto count = [this](const char* sql) {
        Statement s(db_, sql);
        return s.ok() && s.step() == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : qint64(-1);
    };
    // Rows written without the side tables (a dropped table, another writer) are picked up here.
    const qint64 rows = count(kCount);
    if (rows >= 0 && rows == count(kCountKeys) && rows == count(kCountTrigrams)) return true;
    if (!exec(db_, "BEGIN IMMEDIATE;")) return false;
    if (exec(db_, kFillSideTables) && exec(db_, "COMMIT;")) return true;
    exec(db_, "ROLLBACK;");
    return false;
}

int TranscriptSearchIndex::rowCount() const {
    std::lock_guard lock(mutex_);
    if (!db_) return 0;
    Statement s(db_, kCount);
    if (!s.ok() || s.step() != SQLITE_ROW) return 0;
    return sqlite3_column_int(s.get(), 0);
}

bool TranscriptSearchIndex::deleteLocked(const QString& id) {
    if (!keys_) {
        Statement s(db_, kDeleteById);
        if (!s.ok()) return false;
        s.bind(1, id);
        return s.step() == SQLITE_DONE;
    }
    Statement rows(db_, kRowsOfId);
    Statement texts(db_, kTextsOfRow);
    Statement deleteTrigrams(db_, kDeleteTrigrams);
    Statement deleteRow(db_, kDeleteRow);
    Statement deleteKeys(db_, kDeleteKeys);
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
bool TranscriptSearchIndex::insertLocked(const TranscriptMetadata& record, bool replace) {
    const QString id = uuidString(record.id);
    const QString createdAt = createdAtText(record.createdAt);
    if (replace) deleteLocked(id);
    Statement insert(db_, kInsert);
    if (!insert.ok()) {
        Logger::error(QStringLiteral("sqlite prepare insert failed: ") + lastError(db_));
        return false;
    }
    insert.bind(1, id);
    insert.bind(2, createdAt);
    insert.bind(3, record.language);
    insert.bind(4, record.audioFilename);
    insert.bind(5, record.polisherKind);
    insert.bind(6, record.modelName);
    insert.bind(7, record.durationSeconds);
    insert.bind(8, record.rawText);
    insert.bind(9, record.polishedText);
    if (insert.step() != SQLITE_DONE) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db_));
        return false;
    }
    if (!keys_) return true;
    Statement key(db_, kInsertKey);
    if (!key.ok()) {
        Logger::error(QStringLiteral("sqlite prepare insert failed: ") + lastError(db_));
        return false;
    }
    const qint64 rowid = sqlite3_last_insert_rowid(db_);
    key.bindInt(1, rowid);
    key.bind(2, id);
    key.bind(3, createdAt);
    Statement trigrams(db_, kInsertTrigrams);
    if (key.step() != SQLITE_DONE || !trigrams.ok()) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db_));
        return false;
    }
    trigrams.bindInt(1, rowid);
    trigrams.bind(2, record.rawText);
    trigrams.bind(3, record.polishedText);
    if (trigrams.step() != SQLITE_DONE) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db_));
        return false;
    }
    return true;
}

bool TranscriptSearchIndex::upsert(const TranscriptMetadata& record) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    if (rebuilding_) upsertedDuringRebuild_.insert(uuidString(record.id), record);
    if (!keys_) return insertLocked(record, true);
    // The row and its key go together or not at all.
    if (!exec(db_, "BEGIN IMMEDIATE;")) {
        Logger::error(QStringLiteral("sqlite insert failed: ") + lastError(db_));
        return false;
    }
    if (insertLocked(record, true) && exec(db_, "COMMIT;")) return true;
    exec(db_, "ROLLBACK;");
    return false;
}

bool TranscriptSearchIndex::deleteRecord(const QString& id) {
    std::lock_guard lock(mutex_);
    if (!db_) return false;
    if (rebuilding_) upsertedDuringRebuild_.remove(id);
    if (!keys_) return deleteLocked(id);
    if (!exec(db_, "BEGIN IMMEDIATE;")) return false;
    if (deleteLocked(id) && exec(db_, "COMMIT;")) return true;
    exec(db_, "ROLLBACK;");
    return false;
}

QList<TranscriptSearchIndex::SearchResult> TranscriptSearchIndex::latestLocked(int limit) const {
    if (!db_) return {};
    Statement s(db_, keys_ ? kLatestByKeys : kLatest);
    if (!s.ok()) return {};
    s.bindLimit(1, limit);
    return collect(s, QString());
}

QList<TranscriptSearchIndex::SearchResult> TranscriptSearchIndex::latest(int limit) const {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    if (!db_) return {};
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) return latestLocked(limit);
    Statement s(db_, keys_ ? kSearchByKeys : kSearch);
    if (!s.ok()) {
        Logger::error(QStringLiteral("sqlite prepare search failed: ") + lastError(db_));
        return {};
    }
    const QString pattern = likePattern(trimmed);
    if (keys_ && limit > 0) {
        if (std::optional<QList<SearchResult>> rows = searchCandidatesLocked(trimmed, pattern, limit)) return *rows;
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
    Statement candidates(db_, kCandidates);
    if (!candidates.ok()) return std::nullopt;
    // The query as one FTS5 string: quoted, inner quotes doubled; never an expression.
    QString phrase = trimmed;
    phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    candidates.bind(1, QLatin1Char('"') + phrase + QLatin1Char('"'));
    candidates.bindLimit(2, kCandidateLimit + 1);
    QList<qint64> rowids;
    int rc;
    while ((rc = candidates.step()) == SQLITE_ROW) rowids.append(sqlite3_column_int64(candidates.get(), 0));
    if (rc != SQLITE_DONE || rowids.size() > kCandidateLimit) return std::nullopt;

    Statement check(db_, kCheckCandidate);
    Statement fetch(db_, kRowById);
    if (!check.ok() || !fetch.ok()) return std::nullopt;
    struct Hit {
        QByteArray createdAt;
        qint64 rowid;
    };
    std::vector<Hit> hits;
    for (qint64 rowid : rowids) {
        check.bindInt(1, rowid);
        check.bind(2, pattern);
        check.bind(3, pattern);
        if (check.step() == SQLITE_ROW)
            hits.push_back({QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))), rowid});
        check.reset();
    }
    // The order of the walk through the created_at index: newest first, then the higher rowid.
    const auto newer = [](const Hit& a, const Hit& b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.rowid > b.rowid;
    };
    const size_t kept = std::min(hits.size(), size_t(limit));
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(kept), hits.end(), newer);
    QList<SearchResult> rows;
    for (size_t i = 0; i < kept; ++i) {
        fetch.bindInt(1, hits[i].rowid);
        if (fetch.step() == SQLITE_ROW && !fetch.isNull(0) && !fetch.isNull(1)) rows.append(readRow(fetch, trimmed));
        fetch.reset();
    }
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

void TranscriptSearchIndex::reindexFromDisk(const TranscriptMetadataStore& store) {
    {
        std::lock_guard lock(mutex_);
        if (!db_) return;
        rebuilding_ = true;
        upsertedDuringRebuild_.clear();
    }
    // Reading the files takes long; upserts go on meanwhile and are replayed below.
    const QList<TranscriptMetadata> records = store.loadAll();

    std::lock_guard lock(mutex_);
    rebuilding_ = false;
    const QHash<QString, TranscriptMetadata> upserted = std::exchange(upsertedDuringRebuild_, {});
    if (!db_) return;
    const bool inTransaction = exec(db_, "BEGIN IMMEDIATE;");
    exec(db_, kEmpty);
    if (keys_) exec(db_, kEmptyKeys);
    // One row per id, as upserting each record in turn would leave it: the last one wins.
    QHash<QString, qsizetype> lastOfId;
    for (qsizetype i = 0; i < records.size(); ++i) lastOfId.insert(uuidString(records[i].id), i);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString id = uuidString(records[i].id);
        if (lastOfId.value(id) != i || upserted.contains(id)) continue;
        insertLocked(records[i], false);
    }
    for (const TranscriptMetadata& record : upserted) insertLocked(record, false);
    if (inTransaction && !exec(db_, "COMMIT;")) exec(db_, "ROLLBACK;");
}

}  // namespace tv
