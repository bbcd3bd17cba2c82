#include "history/TranscriptSearchIndex.h"

#include "config/Uuid.h"
#include "history/HistoryTestSupport.h"
#include "history/TranscriptMetadataStore.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace tv {
namespace {

using test::record;

QStringList ids(const QList<TranscriptSearchIndex::SearchResult>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.polishedText.left(12);
    return out;
}

void execRaw(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

class TranscriptSearchIndexTest : public ::testing::Test {
protected:
    QString dbPath() const { return QDir(root.path()).filePath("data/index.sqlite"); }
    QTemporaryDir root;
};

TEST_F(TranscriptSearchIndexTest, SearchCases) {
    TranscriptSearchIndex index(dbPath());
    const QString longText = QString(100, 'p') + "needle" + QString(194, 's');
    // 48 characters before the match: an emoji with its skin-tone modifier, then 47 letters.
    const QString emojiText = "b" + QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") + QString(47, 'a') + "qqk";
    const QList<TranscriptMetadata> records = {
        record("growth was 50% this year", "", "2024-03-01T10:00:00Z"),
        record("made 50x more", "", "2024-03-02T10:00:00Z"),
        record("a_b variable", "", "2024-03-03T10:00:00Z"),
        record("axb variable", "", "2024-03-04T10:00:00Z"),
        record("path C:\\temp", "", "2024-03-05T10:00:00Z"),
        record("caf\u00e9 au lait", "", "2024-03-06T10:00:00Z"),
        record("Hello World", "", "2024-03-07T10:00:00Z"),
        record("polished only", "raw has the zebra", "2024-03-08T10:00:00Z"),
        record(longText, "", "2024-03-09T10:00:00Z"),
        record(emojiText, "", "2024-03-10T10:00:00Z"),
    };
    for (const auto& r : records) ASSERT_TRUE(index.upsert(r));

    struct Case {
        QString query;
        QStringList expected;  // first 12 characters of the polished texts, newest first
        QString snippet;       // of the first row, when given
    };
    const Case cases[] = {
        {"50%", {"growth was 5"}, "growth was <<50%>> this year"},
        {"a_b", {"a_b variable"}, {}},
        {"\\", {"path C:\\temp"}, {}},
        {"%", {"growth was 5"}, {}},
        {"CAF\u00c9", {}, {}},                      // only ASCII letters fold
        {"CAF\u00e9", {"caf\u00e9 au lait"}, {}},
        {"world", {"Hello World"}, "Hello <<World>>"},
        {"  zebra\n", {"polished onl"}, "[raw] raw has the <<zebra>>"},
        {"needle", {QString(12, 'p')}, "..." + QString(48, 'p') + "<<needle>>" + QString(48, 's') + "..."},
        {"qqk", {emojiText.left(12)}, "..." + emojiText.mid(1) .chopped(3) + "<<qqk>>"},
        {"nothing like it", {}, {}},
    };
    for (const Case& c : cases) {
        const auto rows = index.search(c.query, 100);
        EXPECT_EQ(ids(rows), c.expected) << qPrintable(c.query);
        if (!c.snippet.isEmpty() && !rows.isEmpty()) {
            EXPECT_EQ(rows[0].snippet, c.snippet) << qPrintable(c.query);
        }
    }

    // Blanks and line breaks: the latest rows, newest first, unmarked and at most 160 characters.
    const auto blank = index.search(" \n\t ", 100);
    EXPECT_EQ(blank, index.latest(100));
    ASSERT_EQ(blank.size(), records.size());
    EXPECT_EQ(blank[0].polishedText, emojiText);
    EXPECT_EQ(blank[1].snippet, longText.left(160));
    EXPECT_EQ(blank.last().snippet, "growth was 50% this year");
    EXPECT_EQ(index.search("variable", 1).size(), 1);
    EXPECT_EQ(index.search("variable", 1)[0].polishedText, "axb variable");
}

TEST_F(TranscriptSearchIndexTest, UpsertReplacesDeleteRemovesAndFieldsRoundTrip) {
    TranscriptSearchIndex index(dbPath());
    TranscriptMetadata r = record("first version", "raw", "2024-03-04T09:15:02.517Z", "a.wav");
    r.language = "en";
    r.durationSeconds = 3.5;
    ASSERT_TRUE(index.upsert(r));
    r.polishedText = "second version";
    ASSERT_TRUE(index.upsert(r));
    const TranscriptMetadata bare = record("bare", "", "2024-03-01T00:00:00Z");
    ASSERT_TRUE(index.upsert(bare));

    EXPECT_EQ(index.rowCount(), 2);
    const auto rows = index.latest(10);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].id, uuidString(r.id));
    EXPECT_EQ(rows[0].polishedText, "second version");
    EXPECT_EQ(rows[0].createdAt, test::utc("2024-03-04T09:15:02.517Z"));
    EXPECT_EQ(rows[0].language, "en");
    EXPECT_EQ(rows[0].audioFilename, "a.wav");
    EXPECT_EQ(rows[0].durationSeconds, 3.5);
    EXPECT_FALSE(rows[1].language || rows[1].audioFilename || rows[1].durationSeconds);
    EXPECT_TRUE(index.search("first", 10).isEmpty());

    EXPECT_TRUE(index.deleteRecord(uuidString(r.id)));
    EXPECT_TRUE(index.deleteRecord("no such id"));
    EXPECT_EQ(ids(index.latest(10)), QStringList{"bare"});
}

// Rows another writer put in the table (NULL columns included) are found, read and replaced.
TEST_F(TranscriptSearchIndexTest, RowsWrittenByAnotherConnectionAreSeenAndReplaced) {
    { TranscriptSearchIndex create(dbPath()); }
    execRaw(dbPath(),
            "INSERT INTO transcripts_fts (id, created_at, raw_text, polished_text) "
            "VALUES ('0F8FAD5B-D9CB-469F-A165-70867728950E', 'not a date', 'r', 'outside row');");
    TranscriptSearchIndex index(dbPath());
    const auto before = QDateTime::currentDateTimeUtc();
    const auto rows = index.search("outside", 10);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].polisherKind, "?");
    EXPECT_EQ(rows[0].modelName, "?");
    EXPECT_GE(rows[0].createdAt, before.addSecs(-1));

    TranscriptMetadata replacement = record("replaced");
    replacement.id = QUuid("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(index.upsert(replacement));
    EXPECT_EQ(index.rowCount(), 1);
    EXPECT_EQ(ids(index.latest(10)), QStringList{"replaced"});
}

TEST_F(TranscriptSearchIndexTest, AnotherTokenizerClauseRebuildsTheTableWithAnInfoLine) {
    QDir().mkpath(QFileInfo(dbPath()).absolutePath());
    execRaw(dbPath(),
            "CREATE VIRTUAL TABLE transcripts_fts USING fts5(id UNINDEXED, created_at UNINDEXED, language UNINDEXED, "
            "audio_filename UNINDEXED, polisher_kind UNINDEXED, model_name UNINDEXED, duration_seconds UNINDEXED, "
            "raw_text, polished_text, tokenize = 'unicode61');"
            "INSERT INTO transcripts_fts (id, created_at, raw_text, polished_text) VALUES ('x', 'y', 'r', 'p');");
    test::LogCapture log;
    TranscriptSearchIndex index(dbPath());
    EXPECT_EQ(log.infos(), QStringList{"sqlite FTS5 tokenizer outdated; rebuilding index with unicode61 remove_diacritics 2"});
    EXPECT_EQ(index.rowCount(), 0);
    EXPECT_TRUE(index.upsert(record("works")));
    EXPECT_EQ(index.rowCount(), 1);

    // A current table is left alone.
    log.clear();
    TranscriptSearchIndex again(dbPath());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(again.rowCount(), 1);
}

TEST_F(TranscriptSearchIndexTest, WithoutADatabaseEveryCallIsEmpty) {
    QDir().mkpath(dbPath());  // a folder where the file should be
    test::LogCapture log;
    TranscriptSearchIndex index(dbPath());
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors()[0].startsWith("sqlite open failed (")) << qPrintable(log.errors()[0]);
    EXPECT_FALSE(index.isOpen());
    EXPECT_EQ(index.rowCount(), 0);
    EXPECT_FALSE(index.upsert(record("x")));
    EXPECT_FALSE(index.deleteRecord("x"));
    EXPECT_TRUE(index.latest(10).isEmpty());
    EXPECT_TRUE(index.search("x", 10).isEmpty());
    TranscriptMetadataStore store(QDir(root.path()).filePath("t"), [] { return true; });
    index.reindexFromDisk(store);
}

TEST_F(TranscriptSearchIndexTest, RebuildTakesTheFolderOncePerIdAndAnEmptyFolderEmptiesIt) {
    TranscriptMetadataStore store(QDir(root.path()).filePath("transcripts"), [] { return true; });
    TranscriptSearchIndex index(dbPath());
    ASSERT_TRUE(index.upsert(record("stale row")));
    const TranscriptMetadata a = record("alpha", "", "2024-03-01T00:00:00Z", "a.wav");
    TranscriptMetadata aCopy = a;  // the same id in a second file
    aCopy.audioFilename = "b.wav";
    ASSERT_TRUE(store.save(a) && store.save(aCopy) && store.save(record("beta", "", "2024-03-02T00:00:00Z")));

    index.reindexFromDisk(store);
    EXPECT_EQ(index.rowCount(), 2);
    EXPECT_EQ(ids(index.latest(10)), (QStringList{"beta", "alpha"}));

    QDir(store.directory()).removeRecursively();
    index.reindexFromDisk(store);
    EXPECT_EQ(index.rowCount(), 0);
}

TEST_F(TranscriptSearchIndexTest, RecordUpsertedDuringARebuildIsIndexedOnce) {
    TranscriptMetadataStore store(QDir(root.path()).filePath("transcripts"), [] { return true; });
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(store.save(record(QStringLiteral("file %1").arg(i))));
    TranscriptSearchIndex index(dbPath());
    TranscriptMetadata live = record("live record");
    std::atomic<bool> done = false;
    std::thread rebuild([&] {
        index.reindexFromDisk(store);
        done = true;
    });
    int upserts = 0;
    while (!done) {
        live.polishedText = QStringLiteral("live record %1").arg(++upserts);
        if (upserts == 20) {
            EXPECT_TRUE(store.save(live));  // its file appears mid-rebuild
        }
        index.upsert(live);
    }
    rebuild.join();
    EXPECT_EQ(index.rowCount(), 601);
    const auto found = index.search("live record", 10);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].polishedText, QStringLiteral("live record %1").arg(upserts));
}

// Clearing all data: the old connection closes before its files go; a new index starts empty.
TEST_F(TranscriptSearchIndexTest, ClosedIndexFilesAreRemovedAndANewIndexStartsEmpty) {
    auto index = std::make_unique<TranscriptSearchIndex>(dbPath());
    ASSERT_TRUE(index->upsert(record("old")));
    // Another reader keeps the log and its shared memory in place after our connection closes.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath()).constData(), &reader), SQLITE_OK);
    sqlite3_exec(reader, "SELECT COUNT(*) FROM transcripts_fts;", nullptr, nullptr, nullptr);
    index->close();
    EXPECT_FALSE(index->isOpen());
    EXPECT_TRUE(index->latest(10).isEmpty());
    QString error;
    EXPECT_TRUE(TranscriptSearchIndex::removeFiles(dbPath(), &error)) << qPrintable(error);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) EXPECT_FALSE(QFileInfo::exists(dbPath() + suffix)) << suffix;
    sqlite3_close(reader);
    index = std::make_unique<TranscriptSearchIndex>(dbPath());
    EXPECT_EQ(index->rowCount(), 0);
    EXPECT_TRUE(index->upsert(record("new")));
    EXPECT_EQ(ids(index->latest(10)), QStringList{"new"});
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

QStringList plainSearchIds(const QString& path, const QString& query) {
    const char* const sql =
        "SELECT id FROM transcripts_fts WHERE polished_text LIKE ?1 ESCAPE '\\' OR raw_text LIKE ?1 ESCAPE '\\' "
        "ORDER BY created_at DESC LIMIT 100;";
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    const QByteArray pattern = TranscriptSearchIndex::likePattern(query).toUtf8();
    sqlite3_bind_text(s, 1, pattern.constData(), -1, SQLITE_TRANSIENT);
    QStringList out;
    while (sqlite3_step(s) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Whichever way a search goes (few candidate rows, many, or a query too short for trigrams), it
// gives the rows of the plain LIKE statement in its order.
TEST_F(TranscriptSearchIndexTest, EveryPlanGivesThePlainStatementsRowsAndOrder) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    QDir().mkpath(folder);
    const QStringList words = {"alpha", "Bravo", "charlie", "caf\u00e9", "CAF\u00c9", "50%", "x_y"};
    const QDateTime start = test::utc("2024-01-01T00:00:00Z");
    for (int n = 0; n < 3500; ++n) {
        // "and" in more rows than the trigram plan checks one by one.
        QString text = words[n % words.size()] + (n % 9 ? " and " : " ") + words[(n / 7) % words.size()];
        if (n % 500 == 3) text += " seldom";
        TranscriptMetadata r = record(text, n % 3 ? QString() : "raw " + text, "2024-01-01T00:00:00Z");
        r.createdAt = start.addSecs(qint64(n) * 7919 % 3500 * 60);  // shuffled, distinct
        ASSERT_TRUE(test::writeBytes(QDir(folder).filePath(TranscriptMetadataStore::fileName(r)), TranscriptMetadataStore::encode(r)));
    }
    TranscriptSearchIndex index(dbPath());
    index.reindexFromDisk(TranscriptMetadataStore(folder, [] { return true; }));
    ASSERT_EQ(index.rowCount(), 3500);
    for (const char* query : {"and", "alpha", "bravo", "seldom", "raw", "caf\u00e9", "CAF\u00c9", "50%", "x_y", "ph", "a", "nothing"}) {
        QStringList ours;
        for (const auto& r : index.search(query, 100)) ours << r.id;
        EXPECT_EQ(ours, plainSearchIds(dbPath(), query)) << qPrintable(query);
    }
}

}  // namespace
}  // namespace tv
