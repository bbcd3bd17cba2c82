#include "history/TranscriptSearchIndex.h"

#include "config/Uuid.h"
#include "history/HistoryTestSupport.h"
#include "history/TranscriptMetadataStore.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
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
        record("cafe\u0301 noir", "", "2024-03-05T12:00:00Z"),  // the accent as a mark of its own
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
        {"cafe", {"cafe\u0301 noir"}, "<<cafe\u0301>> noir"},  // a match ending inside a character takes all of it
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

// The search's statements stay prepared from one call to the next: each sees what another
// connection wrote since, and none keeps a read open that would hold the log back.
TEST_F(TranscriptSearchIndexTest, KeptStatementsSeeLaterWritesAndHoldNoReadOpen) {
    TranscriptSearchIndex index(dbPath());
    ASSERT_TRUE(index.upsert(record("older alpha", "", "2024-03-01T10:00:00Z")));
    // The trigram candidates, the walk, the latest rows.
    const char* const queries[] = {"alpha", "al", ""};
    for (const char* query : queries) EXPECT_EQ(ids(index.search(query, 10)), QStringList{"older alpha"}) << query;
    ASSERT_TRUE(TranscriptSearchIndex(dbPath()).upsert(record("newer alpha", "", "2024-03-02T10:00:00Z")));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
    // A connection sees the log once it has read the file.
    sqlite3_exec(db, "SELECT COUNT(*) FROM transcripts_keys;", nullptr, nullptr, nullptr);
    int logFrames = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, nullptr), SQLITE_OK);
    EXPECT_EQ(logFrames, 0);
    sqlite3_close(db);
    for (const char* query : queries)
        EXPECT_EQ(ids(index.search(query, 10)), (QStringList{"newer alpha", "older alpha"})) << query;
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
    // The rebuild's log is emptied on its own connection, not left to the next write's checkpoint:
    // it holds one page at most (the log's header and one frame of a 4 KiB page).
    EXPECT_LE(QFileInfo(dbPath() + "-wal").size(), 32 + 24 + 4096);
    EXPECT_EQ(index.rowCount(), 2);
    EXPECT_EQ(ids(index.latest(10)), (QStringList{"beta", "alpha"}));

    QDir(store.directory()).removeRecursively();
    index.reindexFromDisk(store);
    EXPECT_EQ(index.rowCount(), 0);
}

// Two files of one id: the row is the one upserting the records newest first would leave (the
// older file's), whichever file the folder lists first.
TEST_F(TranscriptSearchIndexTest, RebuildKeepsTheOlderFileOfAnIdWhateverTheFolderOrder) {
    struct Case {
        const char* olderFile;
        const char* newerFile;
    };
    for (const Case c : {Case{"a.wav", "b.wav"}, Case{"b.wav", "a.wav"}}) {
        SCOPED_TRACE(c.olderFile);
        const QString folder = QDir(root.path()).filePath(QStringLiteral("transcripts-") + c.olderFile);
        TranscriptMetadataStore store(folder, [] { return true; });
        TranscriptSearchIndex::removeFiles(dbPath());
        TranscriptSearchIndex index(dbPath());
        const TranscriptMetadata older = record("older copy", "", "2024-03-01T00:00:00Z", c.olderFile);
        TranscriptMetadata newer = older;
        newer.createdAt = test::utc("2024-03-05T00:00:00Z");
        newer.polishedText = "newer copy";
        newer.audioFilename = c.newerFile;
        ASSERT_TRUE(store.save(older) && store.save(newer) && store.save(record("other", "", "2024-03-03T00:00:00Z")));

        index.reindexFromDisk(store);
        EXPECT_EQ(ids(index.latest(10)), (QStringList{"other", "older copy"}));
        EXPECT_EQ(index.search("copy", 10).size(), 1);
    }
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

// The tests of the rebuild's worker and of concurrent connections (also run under TSan).
class TranscriptSearchIndexThreads : public TranscriptSearchIndexTest {};

// The outcome of one background refresh, waited for on this thread; none when it timed out.
std::optional<bool> refreshAndWait(TranscriptSearchIndex& index, const QString& folder) {
    std::atomic<int> outcome = -1;
    index.refreshInBackground(folder, [&](bool rebuilt) { outcome = rebuilt ? 1 : 0; });
    if (!QTest::qWaitFor([&] { return outcome >= 0; }, 60000)) return std::nullopt;
    index.stopRefresh();  // joins the finished worker
    return outcome == 1;
}

// Plain writes: the files a run of dictations left, made quickly.
void writeFiles(const QString& folder, int count) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const TranscriptMetadata r = record(QStringLiteral("file %1").arg(i));
        ASSERT_TRUE(test::writeBytes(QDir(folder).filePath(TranscriptMetadataStore::fileName(r)),
                                     TranscriptMetadataStore::encode(r)));
    }
}

TEST_F(TranscriptSearchIndexThreads, ARefreshRebuildsOnAWorkerWhileTheCallingThreadGoesOn) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    writeFiles(folder, 20000);
    TranscriptSearchIndex index(dbPath());
    ASSERT_TRUE(index.upsert(record("old row")));

    // A timer on this thread stands for the hot keys, the tray and the shortcut verbs.
    QElapsedTimer sinceLast;
    qint64 longestGap = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceLast.restart()); });
    sinceLast.start();
    timer.start();
    std::atomic<bool> done = false;
    index.refreshInBackground(folder, [&](bool rebuilt) { done = rebuilt; });
    TranscriptMetadata live = record("live record");
    bool sawOldIndex = false;
    int writes = 0;
    QElapsedTimer limit;
    limit.start();
    do {
        QTest::qWait(20);
        // Meanwhile searches read the index as it was, and writes are taken.
        live.polishedText = QStringLiteral("live record %1").arg(++writes);
        EXPECT_TRUE(index.upsert(live));
        if (index.search("old row", 10).size() == 1) sawOldIndex = true;
    } while (!done && limit.elapsed() < 60000);
    timer.stop();
    ASSERT_TRUE(done);
    // The rebuild takes seconds; this thread only pays its own searches and writes (slow under the
    // sanitizers), never the rebuild.
    EXPECT_LT(longestGap, 1000) << "the calling thread stood still";
    EXPECT_TRUE(sawOldIndex);
    EXPECT_EQ(index.rowCount(), 20001);
    EXPECT_TRUE(index.search("old row", 10).isEmpty());
    const auto found = index.search("live record", 10);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].polishedText, QStringLiteral("live record %1").arg(writes));
}

// Each step opens the index anew and refreshes it, as the next launch does.
TEST_F(TranscriptSearchIndexThreads, ALaunchRebuildsOnlyWhenTheFolderNoLongerMatchesTheIndex) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    TranscriptMetadataStore store(folder, [] { return true; });
    const TranscriptMetadata a = record("alpha", "", "2024-03-01T00:00:00Z", "a.wav");
    TranscriptMetadata aCopy = a;  // the same id in a second file: one row for two files
    aCopy.audioFilename = "a-copy.wav";
    const TranscriptMetadata beta = record("beta");
    ASSERT_TRUE(store.save(a) && store.save(aCopy) && store.save(beta));
    const QString broken = QDir(folder).filePath("broken.json");
    ASSERT_TRUE(test::writeBytes(broken, "{\"id\": 4"));
    const TranscriptMetadata gamma = record("gamma");

    struct Step {
        const char* what;
        std::function<void(TranscriptSearchIndex&)> change;
        bool rebuilt;
        int rows;
    };
    const Step steps[] = {
        {"first launch", {}, true, 2},
        {"unchanged, with an undecodable file and a second file of an id", {}, false, 2},
        {"a dictation saved and indexed",
         [&](TranscriptSearchIndex& index) { ASSERT_TRUE(store.save(gamma) && index.upsert(gamma)); }, false, 3},
        {"the undecodable file repaired",
         [&](TranscriptSearchIndex&) {
             ASSERT_TRUE(test::writeBytes(broken, TranscriptMetadataStore::encode(record("delta"))));
         },
         true, 4},
        {"a file the index never saw", [&](TranscriptSearchIndex&) { writeFiles(folder, 1); }, true, 5},
        {"a row lost beside a file removed: the count still agrees",
         [&](TranscriptSearchIndex& index) {
             ASSERT_TRUE(index.deleteRecord(uuidString(gamma.id)));
             ASSERT_TRUE(QFile::remove(QDir(folder).filePath(TranscriptMetadataStore::fileName(beta))));
         },
         true, 4},
        {"a file renamed: its record has its row",
         [&](TranscriptSearchIndex&) {
             ASSERT_TRUE(QFile::rename(QDir(folder).filePath(TranscriptMetadataStore::fileName(gamma)),
                                       QDir(folder).filePath("renamed.json")));
         },
         false, 4},
        {"the folder emptied",
         [&](TranscriptSearchIndex&) {
             ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
         },
         false, 4},
    };
    for (const Step& step : steps) {
        TranscriptSearchIndex index(dbPath());
        if (step.change) step.change(index);
        EXPECT_EQ(refreshAndWait(index, folder), std::optional(step.rebuilt)) << step.what;
        EXPECT_EQ(index.rowCount(), step.rows) << step.what;
    }
}

// A second index object on the same file (the playground's picker opens one) writes at the same
// time: each waits out the other's lock.
TEST_F(TranscriptSearchIndexThreads, TwoConnectionsUpsertingAtOnceLoseNoWrite) {
    TranscriptSearchIndex first(dbPath());
    TranscriptSearchIndex second(dbPath());
    constexpr int kEach = 300;
    std::atomic<int> failed = 0;
    const auto writeAll = [&](TranscriptSearchIndex& index, const QString& name) {
        for (int i = 0; i < kEach; ++i) {
            if (!index.upsert(record(QStringLiteral("%1 %2").arg(name).arg(i)))) ++failed;
        }
    };
    std::thread a(writeAll, std::ref(first), QStringLiteral("first"));
    std::thread b(writeAll, std::ref(second), QStringLiteral("second"));
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(first.rowCount(), 2 * kEach);
    EXPECT_EQ(second.search("second", 1000).size(), kEach);
}

// A blocking fake: who enters waits while it is held.
class Gate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        entered_ = 0;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void enter() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    void waitUntilEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int entered_ = 0;
};

Gate searchGate;  // LIKE, which a search with a text runs on the rows it checks
Gate openGate;    // a connection's open

void gatedLike(sqlite3_context* context, int argc, sqlite3_value** argv) {
    searchGate.enter();
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const auto* escape = argc == 3 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[2])) : nullptr;
    const unsigned int esc = escape && *escape ? static_cast<unsigned char>(*escape) : 0;
    sqlite3_result_int(context, pattern && text && sqlite3_strlike(pattern, text, esc) == 0);
}

int gateConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    for (int argc : {2, 3})
        sqlite3_create_function(db, "like", argc, SQLITE_UTF8, nullptr, gatedLike, nullptr, nullptr);
    openGate.enter();
    return SQLITE_OK;
}

// Every connection opened while it lives passes both gates.
struct GatedConnections {
    GatedConnections() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(gateConnection)); }
    ~GatedConnections() {
        searchGate.release();
        openGate.release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(gateConnection));
    }
};

// A rebuild stands in its own connection's open while a search on another thread holds the index's
// connection: the writes made then are queued for the rebuild without waiting for the search, and
// they land after it, over the rows it took from the folder.
TEST_F(TranscriptSearchIndexThreads, WritesDuringARebuildDoNotWaitForASearchOnTheConnection) {
    TranscriptMetadataStore store(QDir(root.path()).filePath("transcripts"), [] { return true; });
    TranscriptMetadata live = record("live record as saved");
    const TranscriptMetadata gone = record("gone record");
    for (const TranscriptMetadata& r : {live, gone, record("kept record")}) ASSERT_TRUE(store.save(r));
    GatedConnections gated;
    TranscriptSearchIndex index(dbPath());
    ASSERT_TRUE(index.upsert(record("old row")));

    openGate.hold();
    std::thread rebuild([&] { index.reindexFromDisk(store); });
    openGate.waitUntilEntered();
    searchGate.hold();
    std::thread search([&] { EXPECT_EQ(index.search("old row", 10).size(), 1); });
    searchGate.waitUntilEntered();

    live.polishedText = QStringLiteral("live record as dictated");
    auto writes = std::async(std::launch::async, [&] { return index.upsert(live) && index.deleteRecord(uuidString(gone.id)); });
    // Only a guard against hanging: the search cannot end before its gate opens.
    const bool returned = writes.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    searchGate.release();
    search.join();
    openGate.release();
    rebuild.join();
    EXPECT_TRUE(returned) << "the writes waited for the search";
    EXPECT_TRUE(writes.get());

    QStringList rows = ids(index.latest(10));
    rows.sort();
    EXPECT_EQ(rows, QStringList({"kept record", "live record "}));
    EXPECT_EQ(index.search("live record", 10).value(0).polishedText, live.polishedText);
}

// The launch opens the index on its worker. Here the open has to wait for another connection's
// write lock (its side tables need refilling): the constructor returns at once, a read waits for
// the open only its bound and answers as without a database, and the write and the refresh asked
// for meanwhile are done once the index is open.
TEST_F(TranscriptSearchIndexThreads, AnIndexOpenedInTheBackgroundKeepsWhatIsAskedBeforeItIsOpen) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    TranscriptMetadataStore store(folder, [] { return true; });
    {
        TranscriptSearchIndex earlier(dbPath());
        for (const char* text : {"filed one", "filed two"}) {
            const TranscriptMetadata r = record(text);
            ASSERT_TRUE(store.save(r) && earlier.upsert(r));
        }
    }
    ASSERT_TRUE(store.save(record("filed but never indexed")));
    execRaw(dbPath(), "DELETE FROM transcripts_keys;");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath()).constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer clock;
    clock.start();
    TranscriptSearchIndex index(dbPath(), TranscriptSearchIndex::Opening::InBackground);
    EXPECT_LT(clock.elapsed(), TranscriptSearchIndex::kOpenWaitMs) << "the constructor waited for the open";
    const TranscriptMetadata live = record("live record");
    ASSERT_TRUE(store.save(live));
    EXPECT_FALSE(index.upsert(live)) << "reported written before the index was open";
    std::atomic<int> outcome = -1;
    index.refreshInBackground(folder, [&](bool rebuilt) { outcome = rebuilt ? 1 : 0; });
    clock.restart();
    EXPECT_TRUE(index.search("filed", 10).isEmpty());
    EXPECT_LT(clock.elapsed(), TranscriptSearchIndex::kBusyTimeoutMs) << "the read waited past its bound";

    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome >= 0; }, 60000));
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(index.rowCount(), 4);
    EXPECT_EQ(index.search("live record", 10).size(), 1);
    EXPECT_EQ(index.search("filed", 10).size(), 3);
}

// Closing (clear-all, quit) during a rebuild stops it; what was upserted meanwhile is written.
TEST_F(TranscriptSearchIndexThreads, ClosingDuringARebuildKeepsTheWritesMadeMeanwhile) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    writeFiles(folder, 3000);
    auto index = std::make_unique<TranscriptSearchIndex>(dbPath());
    ASSERT_TRUE(index->upsert(record("old row")));
    index->refreshInBackground(folder);
    ASSERT_TRUE(index->upsert(record("live record")));
    index->close();
    index = std::make_unique<TranscriptSearchIndex>(dbPath());
    EXPECT_EQ(index->search("live record", 10).size(), 1);
    const int rows = index->rowCount();
    EXPECT_TRUE(rows == 2 || rows == 3001) << rows << ": a rebuild is whole or not at all";
}

// Clearing all data: the old connection closes before its files go; a new index starts empty.
// An open in the background that fails (a file where the index's folder should be) keeps the
// changes asked for meanwhile instead of dropping them; each later change tries the open again,
// and the first one that succeeds writes them all.
TEST_F(TranscriptSearchIndexThreads, ChangesKeptWhileTheOpenFailsAreWrittenOnceItSucceeds) {
    const QString folder = QFileInfo(dbPath()).absolutePath();
    ASSERT_TRUE(test::writeBytes(folder, "not a folder"));
    test::LogCapture log;
    TranscriptSearchIndex index(dbPath(), TranscriptSearchIndex::Opening::InBackground);
    const TranscriptMetadata early = record("early record"), gone = record("gone record");
    index.upsert(early);  // may come before or after the open has failed: kept either way
    index.upsert(gone);
    EXPECT_FALSE(index.isOpen());
    EXPECT_FALSE(index.deleteRecord(uuidString(gone.id))) << "reported done without a database";
    EXPECT_FALSE(index.isOpen());  // the open that change set off has failed too

    ASSERT_TRUE(QFile::remove(folder) && QDir().mkpath(folder));
    const TranscriptMetadata late = record("late record");
    EXPECT_FALSE(index.upsert(late)) << "reported written before the open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return index.isOpen(); }, 10000));
    QStringList written = ids(index.latest(10));
    written.sort();
    EXPECT_EQ(written, (QStringList{"early record", "late record"}));
    EXPECT_TRUE(index.upsert(record("open now")));
    EXPECT_TRUE(log.errors().join('\n').contains("kept until it opens")) << qPrintable(log.errors().join('\n'));
}

// A FIFO and a 200 MB file among the metadata files: the launch's refresh neither waits on the
// FIFO nor reads the large file, takes the real records, remembers both, and closing is prompt.
TEST_F(TranscriptSearchIndexThreads, AFifoAndAHugeFileInTheFolderHoldNothingUp) {
    const QString folder = QDir(root.path()).filePath("transcripts");
    TranscriptMetadataStore store(folder, [] { return true; });
    ASSERT_TRUE(store.save(record("real record")));
    const QString fifo = QDir(folder).filePath("pipe.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile huge(QDir(folder).filePath("huge.json"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(200LL * 1024 * 1024));  // sparse
    huge.close();

    auto index = std::make_unique<TranscriptSearchIndex>(dbPath());
    std::atomic<int> outcome = -1;
    index->refreshInBackground(folder, [&](bool rebuilt) { outcome = rebuilt ? 1 : 0; });
    const bool finished = QTest::qWaitFor([&] { return outcome >= 0; }, 20000);
    if (!finished) {
        // Let a reader stuck in open() go, so that the test ends.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(finished) << "the refresh hung on the folder's files";
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(ids(index->latest(10)), QStringList{"real record"});
    QElapsedTimer clock;
    clock.start();
    index->close();
    EXPECT_LT(clock.elapsed(), 2000);
    // Both are remembered: the next launch rebuilds nothing.
    index = std::make_unique<TranscriptSearchIndex>(dbPath());
    EXPECT_EQ(refreshAndWait(*index, folder), std::optional(false));
    EXPECT_TRUE(TranscriptMetadataStore::loadFile(huge.fileName()) == std::nullopt);
}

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
