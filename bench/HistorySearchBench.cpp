// The transcript index at 100,000 records of about 40 words each:
//  - search(query, 100) for an empty query, a frequent, a rare and an absent word and a
//    two-letter text (median of 15), beside two references on the SQLite C API and the same file,
//    each in turns with ours and checked to hand out the same results in every run: the search
//    written bare, with statements and a snippet of its own; and the index's own plan, statements
//    (kept prepared, as the index keeps them) and snippet() stepped bare (what the index wraps
//    around them). Printed beside: the plain
//    statements (a scan of the FTS5 table, then a sort) and FTS5 MATCH of the same words;
//  - the cost of recording one dictation (history, metadata file, index) at 1k, 10k and 100k
//    rows (median of 30), and the plain delete by id at 100k;
//  - the rebuild from 100k metadata files, beside the same files read, decoded and written bare.
//   tv_bench_history [WORK_FOLDER [--reuse]]   (default: a temporary folder, removed afterwards)
#include "BareSearch.h"
#include "BenchReport.h"
#include "IndexBenchSupport.h"
#include "HistoryCorpus.h"
#include "config/Uuid.h"
#include "history/SearchIndexStatements.h"
#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tv::search_index_sql;
using tv::bench::makeRecord;
using tv::bench::materialise;
using tv::bench::median;
using tv::bench::medianMs;
using tv::bench::Rows;
using tv::bench::stepAll;
using tv::bench::WordMix;
using tv::bench::writeFolder;
const char* const kPlainLatest = kLatest;
const char* const kPlainSearch = kSearch;
const char* const kKeysLatest = kLatestByKeys;
const char* const kKeysSearch = kSearchByKeys;

const char* const kMatch =
    "SELECT id, created_at, language, audio_filename, polisher_kind, model_name,\n"
    "       duration_seconds, polished_text, raw_text\n"
    "FROM transcripts_fts WHERE transcripts_fts MATCH ?\n"
    "ORDER BY created_at DESC\n"
    "LIMIT ?;";

// The index's statements on a connection of their own, as the index keeps them: each prepared
// once, with the planner's stability guarantee, so that binding a LIKE pattern does not make the
// next step prepare it again.
class PlanStatements {
public:
    explicit PlanStatements(const QString& path) {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    }
    ~PlanStatements() {
        for (const auto& kept : kept_) sqlite3_finalize(kept.second);
        sqlite3_close(db_);
    }
    PlanStatements(const PlanStatements&) = delete;
    PlanStatements& operator=(const PlanStatements&) = delete;

    sqlite3_stmt* operator[](const char* sql) {
        for (const auto& kept : kept_)
            if (kept.first == sql) return kept.second;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        kept_.emplace_back(sql, s);
        return s;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> kept_;
};

// The plan the index runs, on the bare C API: when the trigrams name few rows, those put in order
// through the side table and checked newest first until the limit, else the walk newest first;
// the side table's order for an empty query.
Rows rawPlan(PlanStatements& plan, const QByteArray& query, const QByteArray& phrase, const QByteArray& pattern, int limit) {
    const QString highlight = QString::fromUtf8(query);
    if (query.isEmpty()) return tv::bench::stepPrepared(plan[kKeysLatest], {}, limit, highlight);
    if (QString::fromUtf8(query).toUcs4().size() >= 3) {
        sqlite3_stmt* c = plan[kCandidates];
        sqlite3_bind_text(c, 1, phrase.constData(), int(phrase.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(c, 2, kCandidateLimit + 1);
        std::vector<sqlite3_int64> rowids;
        while (sqlite3_step(c) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(c, 0));
        sqlite3_reset(c);
        sqlite3_clear_bindings(c);
        if (rowids.empty()) return {};
        if (rowids.size() <= size_t(kCandidateLimit)) {
            const std::string list = tv::bench::jsonArray(rowids);
            sqlite3_stmt* order = plan[kCandidatesInOrder];
            sqlite3_bind_text(order, 1, list.c_str(), int(list.size()), SQLITE_STATIC);
            sqlite3_stmt* fetch = plan[kMatchingRowById];
            Rows rows;
            while (rows.size() < limit && sqlite3_step(order) == SQLITE_ROW) {
                sqlite3_bind_int64(fetch, 1, sqlite3_column_int64(order, 0));
                sqlite3_bind_text(fetch, 2, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(fetch, 3, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(fetch) == SQLITE_ROW) rows.append(materialise(fetch, highlight));
                sqlite3_reset(fetch);
            }
            sqlite3_reset(order);
            sqlite3_clear_bindings(order);
            sqlite3_clear_bindings(fetch);
            return rows;
        }
    }
    return tv::bench::stepPrepared(plan[kKeysSearch], {pattern, pattern}, limit, highlight);
}

// A durable atomic replacement on the bare system calls: temporary file, write, fsync, rename.
void rawReplace(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0) std::abort();
    ::close(fd);
    if (::rename(temp.constData(), target.constData()) != 0) std::abort();
}

// The rebuild written bare: the files read and decoded, then every record into a new file of the
// index's shape (the FTS5 table, the side table and its two indexes, the trigram table) through
// three prepared statements in one transaction, as the index opens its file (WAL, synchronous NORMAL).
// Timed up to the commit, which copies the log into the file (the automatic checkpoint) as ours's
// does; ours then truncates the log and commits once more, work of its own. Closing the connection
// and removing the file come after. The rows written, and the seconds.
// The files are read as ours reads them, the scanned list kept while the rows go in and taken
// newest first: read through loadAll (its records moved into a new list, the scanned one freed)
// the same inserts took about 4 s longer at 100,000 files and the same instructions: the lookup
// in FTS5's pending-term hash, walking its chains through the heap loadAll leaves, took 16 % of
// the time instead of 6 % (perf). The reference then read slower than ours did the same work.
std::pair<int, double> rawRebuild(const QString& folder, const QString& dbPath) {
    tv::TranscriptSearchIndex::removeFiles(dbPath);
    QElapsedTimer t;
    t.start();
    const QList<tv::TranscriptMetadataStore::ScannedFile> files = tv::TranscriptMetadataStore::scan(folder);
    std::vector<const tv::TranscriptMetadata*> records;
    for (const auto& file : files) {
        if (file.record) records.push_back(&*file.record);
    }
    std::stable_sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->createdAt > b->createdAt; });
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    for (const char* sql : {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;", kCreateTable, kCreateKeys,
                            kCreateTrigrams, "BEGIN IMMEDIATE;"})
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_stmt *row = nullptr, *key = nullptr, *trigrams = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &row, nullptr);
    sqlite3_prepare_v2(db, kInsertKey, -1, &key, nullptr);
    sqlite3_prepare_v2(db, kInsertTrigrams, -1, &trigrams, nullptr);
    const auto text = [](sqlite3_stmt* s, int i, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    const auto optional = [&](sqlite3_stmt* s, int i, const std::optional<QString>& value) {
        if (value) text(s, i, *value);
        else sqlite3_bind_null(s, i);
    };
    for (const tv::TranscriptMetadata* record : records) {
        const tv::TranscriptMetadata& r = *record;
        const QString id = tv::uuidString(r.id);
        const QString createdAt = r.createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
        text(row, 1, id);
        text(row, 2, createdAt);
        optional(row, 3, r.language);
        optional(row, 4, r.audioFilename);
        text(row, 5, r.polisherKind);
        text(row, 6, r.modelName);
        if (r.durationSeconds) sqlite3_bind_double(row, 7, *r.durationSeconds);
        else sqlite3_bind_null(row, 7);
        text(row, 8, r.rawText);
        text(row, 9, r.polishedText);
        if (sqlite3_step(row) != SQLITE_DONE) std::abort();
        sqlite3_reset(row);
        const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
        sqlite3_bind_int64(key, 1, rowid);
        text(key, 2, id);
        text(key, 3, createdAt);
        sqlite3_bind_int64(trigrams, 1, rowid);
        text(trigrams, 2, r.rawText);
        text(trigrams, 3, r.polishedText);
        if (sqlite3_step(key) != SQLITE_DONE || sqlite3_step(trigrams) != SQLITE_DONE) std::abort();
        sqlite3_reset(key);
        sqlite3_reset(trigrams);
    }
    for (sqlite3_stmt* s : {row, key, trigrams}) sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM transcripts_keys) + (SELECT COUNT(*) FROM transcripts_trigram_docsize)"
                           " - (SELECT COUNT(*) FROM transcripts_fts_docsize);", -1, &count, nullptr);
    const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
    sqlite3_finalize(count);
    const double seconds = double(t.elapsed()) / 1000;
    sqlite3_close_v2(db);
    tv::TranscriptSearchIndex::removeFiles(dbPath);
    return {rows, seconds};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
    const WordMix mix;
    const QString rare = "quixotic";
    const int sizes[] = {1000, 10000, 100000};

    for (int size : sizes) {
        const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(size));
        if (tv::TranscriptMetadataStore::metadataFileCount(folder) != size) {
            QDir(folder).removeRecursively();
            QElapsedTimer t;
            t.start();
            writeFolder(folder, size, mix, rare);
            std::printf("wrote %d metadata files in %.1f s\n", size, double(t.elapsed()) / 1000);
        }
    }

    // Rebuild from 100k files, split into reading the files and filling the index.
    const QString folder100k = work.filePath("transcripts-100000");
    const QString db100k = work.filePath("index-100000.sqlite");
    // "--reuse" as a second argument keeps an index left by an earlier run.
    const bool reuse = argc > 2 && QByteArray(argv[2]) == "--reuse" && tv::TranscriptSearchIndex(db100k).rowCount() >= 100000;
    if (!reuse) tv::TranscriptSearchIndex::removeFiles(db100k);
    if (!reuse) {
        // Reference and ours from the same files, three runs each in strict turns after one
        // untimed run of ours, so that every timed run follows one of the other side and the load
        // of the machine weighs on both; the medians are compared. Ours ends last, its file kept
        // for the searches below. In rounds of a pair (the reference first in two of three) the
        // second of a pair was the faster, by up to a fifth at 100,000 files, and ours was second
        // in two rounds of three: its median came out at 0.86 of the reference's while each run
        // alone in a process was about 1.1 times the reference.
        std::vector<double> rawTimes, ourTimes;
        bool everyRow = true;
        const auto ours = [&] {
            tv::TranscriptSearchIndex::removeFiles(db100k);
            tv::TranscriptSearchIndex index(db100k);
            QElapsedTimer t;
            t.start();
            index.reindexFromDisk(tv::TranscriptMetadataStore(folder100k, [] { return true; }));
            ourTimes.push_back(double(t.elapsed()) / 1000);
            everyRow = everyRow && index.rowCount() == 100000;
        };
        const auto reference = [&] {
            const auto [rows, seconds] = rawRebuild(folder100k, work.filePath("index-raw.sqlite"));
            rawTimes.push_back(seconds);
            everyRow = everyRow && rows == 100000;
        };
        ours();
        std::printf("rebuild from 100000 files, untimed first run: %.2f s\n", ourTimes.back());
        ourTimes.clear();
        for (int round = 0; round < 3; ++round) {
            reference();
            ours();
            std::printf("rebuild from 100000 files, round %d: %.2f s (read, decoded and written bare: %.2f s)\n",
                        round + 1, ourTimes.back(), rawTimes.back());
        }
        const double rebuildS = median(ourTimes);
        const double rawS = median(rawTimes);
        tv::bench::Work rebuilt;
        rebuilt.check(everyRow, "a rebuild, ours or the bare one, did not index every file");
        tv::bench::reportRow({.measure = "index rebuild from 100000 files (median of 3 in turns; ref. read, decoded and "
                                         "written bare: FTS5, keys, trigrams in one transaction)",
                              .ours = rebuildS,
                              .reference = rawS,
                              .referenceName = "the files read, decoded and written bare in one transaction",
                              .unit = "s",
                              .goal = "<= 1.50x",
                              .met = rebuildS <= 1.5 * rawS},
                             rebuilt);
    }

    // Searches.
    {
        tv::TranscriptSearchIndex index(db100k);
        sqlite3* raw = nullptr;
        sqlite3_open_v2(QFile::encodeName(db100k).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        PlanStatements plan(db100k);
        const tv::bench::BareSearch bareSearch(raw);
        struct Query {
            const char* label;
            QString text;
            bool match;
        };
        const Query queries[] = {
            {"empty", "", false},        {"frequent (the)", "the", true}, {"rare (quixotic)", rare, true},
            {"absent (zyzzyva)", "zyzzyva", true}, {"two letters (th)", "th", false},
        };
        constexpr int kRuns = 15;
        std::printf("\nsearch(query, 100) over %d rows, median of %d, ms\n", index.rowCount(), kRuns);
        std::printf("%-18s %6s %9s %11s %10s %10s %12s %9s %9s\n", "query", "rows", "ours", "raw plan", "ours/raw",
                    "plain", "ours/plain", "MATCH", "bare");
        for (const Query& q : queries) {
            int rows = 0;
            const QByteArray pattern = tv::TranscriptSearchIndex::likePattern(q.text).toUtf8();
            const bool empty = q.text.isEmpty();
            const QByteArray query = q.text.toUtf8();
            const QByteArray phrase = '"' + query + '"';
            // The references must hand out what ours does, field by field, in every run.
            const Rows expected = index.search(q.text, 100);
            tv::bench::Work same, bare;
            for (tv::bench::Work* w : {&same, &bare})
                w->check(!expected.isEmpty() || q.text == QLatin1String("zyzzyva"), "ours found nothing");
            const std::function<Rows()> oursSearch = [&] { return index.search(q.text, 100); };
            const auto checked = [&](tv::bench::Work& work, const char* why) {
                return [&work, &expected, why](const Rows& a, const Rows& b) {
                    work.check(a == expected, "ours gave other rows from one run to the next");
                    work.check(b == expected, why);
                };
            };
            const int repeat = tv::bench::repeatsFor([&] { oursSearch(); });
            const auto [oursBare, bareMs] = tv::bench::alternatedMediansMs<Rows>(
                kRuns, oursSearch, [&] { return bareSearch.search(q.text, 100); },
                checked(bare, "the bare search's rows differ from ours"), repeat);
            const auto [ours, rawPlanMs] = tv::bench::alternatedMediansMs<Rows>(
                kRuns, oursSearch, [&] { return rawPlan(plan, query, phrase, pattern, 100); },
                checked(same, "the raw plan's rows differ from ours"), repeat);
            if (repeat > 1) std::printf("  %s: %d calls per timed run\n", q.label, repeat);
            rows = int(expected.size());
            for (const tv::bench::Work* w : {&bare, &same})
                if (!w->done()) std::printf("  %s: %s\n", q.label, w->why().c_str());
            int plainRows = 0;
            const double plain = medianMs(kRuns, [&] {
                plainRows = int((empty ? stepAll(raw, kPlainLatest, {}, 100, q.text)
                                       : stepAll(raw, kPlainSearch, {pattern, pattern}, 100, q.text))
                                    .size());
            });
            const double match =
                q.match ? medianMs(kRuns, [&] { stepAll(raw, kMatch, {q.text.toUtf8()}, 100, q.text); }) : NAN;
            if (plainRows != rows) std::printf("  row counts differ: ours %d, plain %d\n", rows, plainRows);
            std::printf("%-18s %6d %9.2f %11.2f %10.2f %10.2f %12.2f %9.2f %9.2f\n", q.label, rows, ours, rawPlanMs,
                        ours / rawPlanMs, plain, ours / plain, match, bareMs);
            tv::bench::reportRow({.measure = std::string("search(") + q.label +
                                             ", 100) at 100000 rows (median of 15; ref. bare SQLite C API, statements "
                                             "and snippet of its own)",
                                  .ours = oursBare,
                                  .reference = bareMs,
                                  .referenceName = "the search written bare on the SQLite C API",
                                  .unit = "ms",
                                  .goal = "<= 1.10x",
                                  .met = oursBare <= 1.10 * bareMs},
                                 bare);
            tv::bench::reportRow({.measure = std::string("search(") + q.label +
                                             ", 100) at 100000 rows (median of 15; ref. the index's own statements "
                                             "and snippet() on the C API: wrapper overhead only)",
                                  .ours = ours,
                                  .reference = rawPlanMs,
                                  .referenceName = "the index's plan and statements on the C API",
                                  .unit = "ms",
                                  .goal = "<= 1.10x",
                                  .met = ours <= 1.10 * rawPlanMs},
                                 same);
        }
        // Same rows in the same order as the plain statements.
        for (const Query& q : queries) {
            const QByteArray pattern = tv::TranscriptSearchIndex::likePattern(q.text).toUtf8();
            auto ids = [&](const char* sql, bool withPattern) {
                QStringList out;
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(raw, sql, -1, &s, nullptr);
                int i = 1;
                if (withPattern) {
                    sqlite3_bind_text(s, i++, pattern.constData(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(s, i++, pattern.constData(), -1, SQLITE_TRANSIENT);
                }
                sqlite3_bind_int(s, i, 100);
                while (sqlite3_step(s) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
                sqlite3_finalize(s);
                return out;
            };
            QStringList ours;
            for (const auto& r : index.search(q.text, 100)) ours << r.id;
            const QStringList plain = q.text.isEmpty() ? ids(kPlainLatest, false) : ids(kPlainSearch, true);
            std::printf("  %s: %s\n", q.label, ours == plain ? "same rows, same order as the plain statement" : "ROWS OR ORDER DIFFER from the plain statement");
        }
        // After the bare search's statements, finalized at the end of the block.
        sqlite3_close_v2(raw);
    }

    // Recording one dictation through the three stores.
    std::printf("\nrecording one dictation (history + metadata file + index), median of 30, ms\n");
    for (int size : sizes) {
        const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(size));
        const QString db = size == 100000 ? db100k : work.filePath(QStringLiteral("index-%1.sqlite").arg(size));
        if (size != 100000) {
            tv::TranscriptSearchIndex::removeFiles(db);
            tv::TranscriptSearchIndex(db).reindexFromDisk(tv::TranscriptMetadataStore(folder, [] { return true; }));
        }
        tv::TranscriptSearchIndex index(db);
        tv::TranscriptMetadataStore store(work.filePath(QStringLiteral("new-%1").arg(size)), [] { return true; });
        tv::TranscriptHistory history(work.filePath(QStringLiteral("history-%1.json").arg(size)), [] { return 50; });
        int n = 0;
        std::vector<double> h, m, i, all;
        const int rowsBefore = index.rowCount();
        tv::bench::Work recorded;
        for (int run = 0; run < 30; ++run) {
            const tv::TranscriptMetadata r = makeRecord(mix, QDateTime::currentDateTimeUtc(), ++n);
            const QUuid entry = QUuid::createUuid();
            QElapsedTimer t;
            t.start();
            history.append({entry, r.createdAt, r.polishedText, r.language, r.audioFilename, r.durationSeconds});
            const double a = double(t.nsecsElapsed()) / 1e6;
            store.save(r);
            const double b = double(t.nsecsElapsed()) / 1e6;
            index.upsert(r);
            const double c = double(t.nsecsElapsed()) / 1e6;
            h.push_back(a);
            m.push_back(b - a);
            i.push_back(c - b);
            all.push_back(c);
            recorded.check(!history.entries().isEmpty() && history.entries().first().id == entry &&
                           QFile::exists(store.directory() + QLatin1Char('/') + tv::TranscriptMetadataStore::fileName(r)),
                       "a dictation did not reach the history and its metadata file");
        }
        recorded.check(index.rowCount() == rowsBefore + 30, "the index did not take every dictation");
        std::printf("%6d rows: total %.2f (history %.2f, metadata %.2f, index %.2f)\n", index.rowCount(), median(all),
                    median(h), median(m), median(i));
        tv::bench::reportRow({.measure = "recording one dictation at " + std::to_string(size) + " rows (median of 30)",
                              .ours = median(all),
                              .unit = "ms"},
                             recorded);
        if (size == 1000) {
            // The floor for the two files: the same bytes replaced durably on the bare system calls.
            const tv::TranscriptMetadata r = makeRecord(mix, QDateTime::currentDateTimeUtc(), 0);
            const QByteArray historyBytes = tv::TranscriptHistory::encode(history.entries());
            const QByteArray recordBytes = tv::TranscriptMetadataStore::encode(r);
            const double rawHistory = medianMs(30, [&] { rawReplace(work.filePath("raw-history.json"), historyBytes); });
            const double rawRecord = medianMs(30, [&] { rawReplace(work.filePath("raw-record.json"), recordBytes); });
            std::printf("   raw write+fsync+rename of the same bytes: history %.2f, metadata %.2f\n", rawHistory, rawRecord);
        }
        if (size == 100000) {
            sqlite3* raw = nullptr;
            sqlite3_open(QFile::encodeName(db).constData(), &raw);
            const QByteArray missing = "00000000-0000-0000-0000-000000000000";
            const double plainDelete = medianMs(5, [&] {
                sqlite3_stmt* s = nullptr;
                sqlite3_prepare_v2(raw, "DELETE FROM transcripts_fts WHERE id = ?;", -1, &s, nullptr);
                sqlite3_bind_text(s, 1, missing.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_finalize(s);
            });
            std::printf("plain DELETE ... WHERE id = ? at %d rows: %.2f ms\n", index.rowCount(), plainDelete);
            sqlite3_close(raw);
        }
    }
    return 0;
}
