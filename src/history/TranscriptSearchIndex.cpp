#include "history/TranscriptSearchIndex.h"

#include "base/Logger.h"
#include "base/TextMetrics.h"
#include "config/DataLocation.h"
#include "config/Uuid.h"
#include "history/SearchIndexStatements.h"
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

using namespace search_index_sql;

constexpr int kExcerptWindow = 48;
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
    // The form the index writes, "yyyy-MM-ddTHH:mm:ss.zzzZ", read without the general parser.
    static const QString kForm = QStringLiteral("dddd-dd-ddTdd:dd:dd.dddZ");
    bool ours = text.size() == kForm.size();
    for (qsizetype i = 0; ours && i < text.size(); ++i)
        ours = kForm[i] == QLatin1Char('d') ? text[i].isDigit() && text[i].unicode() < 128 : text[i] == kForm[i];
    if (ours) {
        const auto n = [&](qsizetype at, qsizetype len) { return QStringView(text).mid(at, len).toInt(); };
        const QDate date(n(0, 4), n(5, 2), n(8, 2));
        const QTime time(n(11, 2), n(14, 2), n(17, 2), n(20, 3));
        if (date.isValid() && time.isValid()) return QDateTime(date, time, Qt::UTC);
    }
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
    // A commit appends to the write-ahead log without waiting for the disk: a killed process
    // loses no commit and the file stays whole; a power cut may lose the last commits, which the
    // launch check refills from the metadata files. Where the log is not possible (no shared
    // memory on the file system) the rollback journal stays.
    exec(db_, "PRAGMA journal_mode = WAL;");
    exec(db_, "PRAGMA synchronous = NORMAL;");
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
