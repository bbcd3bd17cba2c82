#include "history/TranscriptMetadataStore.h"

#include "history/HistoryTestSupport.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tv {
namespace {

QStringList queryColumn(sqlite3* db, const char* sql) {
    QStringList out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return {QString::fromUtf8(sqlite3_errmsg(db))};
    while (sqlite3_step(stmt) == SQLITE_ROW) out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

// A dictation process killed at random moments, again and again on the same data folder: every
// file still parses, the index is intact, and every write it reported is there.
TEST(HistoryCrashTest, KilledWhileRecordingLosesNoReportedWrite) {
    QTemporaryDir root;
    constexpr int kHistoryLimit = 5;
    QStringList historyIds;
    QSet<QString> metadataIds, indexIds;
    int next = 0;
    auto* random = QRandomGenerator::global();

    for (int run = 0; run < 25; ++run) {
        QProcess child;
        child.start(tv::test::buildTreePath(TALVARON_HISTORY_CRASH_CHILD), {root.path(), QString::number(next), QString::number(kHistoryLimit)});
        ASSERT_TRUE(child.waitForStarted());
        // Kill after a random number of reported writes, at a random moment after the last one.
        const int writes = 1 + int(random->bounded(40));
        int seen = 0;
        QByteArray pending;
        auto take = [&] {
            pending += child.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> parts = pending.left(nl).split(' ');
                pending.remove(0, nl + 1);
                ASSERT_EQ(parts.size(), 3);
                const QString id = QString::fromLatin1(parts[2]);
                next = std::max(next, parts[1].toInt() + 1);
                if (parts[0] == "H") historyIds.prepend(id);
                if (parts[0] == "M") metadataIds.insert(id);
                if (parts[0] == "I") indexIds.insert(id);
                ++seen;
            }
        };
        while (seen < writes && child.state() == QProcess::Running) {
            child.waitForReadyRead(2000);
            take();
        }
        QThread::usleep(random->bounded(3000));
        child.kill();
        child.waitForFinished();
        take();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child stopped on its own: " << child.exitCode();

        // History: whole, and holding the newest reported entries, in order. A child may have
        // finished one more append before it died without reporting it; such an entry stays and
        // trims the oldest one away, so the reported ones in the file are the newest reported.
        const QJsonDocument history = QJsonDocument::fromJson(test::readBytes(QDir(root.path()).filePath("history.json")));
        ASSERT_TRUE(history.isArray()) << "run " << run;
        QStringList stored, reported;
        for (const QJsonValue& v : history.array()) stored << v.toObject()["id"].toString();
        for (const QString& id : stored)
            if (historyIds.contains(id)) reported << id;
        EXPECT_EQ(reported, historyIds.mid(0, reported.size())) << "run " << run;
        EXPECT_GE(reported.size(), std::min<qsizetype>(historyIds.size(), kHistoryLimit) - (run + 1)) << "run " << run;
        if (historyIds.size() >= kHistoryLimit) {
            EXPECT_EQ(stored.size(), kHistoryLimit) << "run " << run;
        }

        // Metadata: every file decodes and every reported record is among them.
        const QString folder = QDir(root.path()).filePath("transcripts");
        const QStringList files = TranscriptMetadataStore::metadataFileURLs(folder).value_or(QStringList());
        const QList<TranscriptMetadata> records = TranscriptMetadataStore::loadAll(folder);
        EXPECT_EQ(records.size(), files.size()) << "run " << run;
        QSet<QString> onDisk;
        for (const auto& r : records) onDisk.insert(r.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_TRUE(onDisk.contains(metadataIds)) << "run " << run;

        // Index: intact, and holding every reported row.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(QDir(root.path()).filePath("index.sqlite")).constData(), &db,
                                  SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(queryColumn(db, "PRAGMA integrity_check;"), QStringList{"ok"}) << "run " << run;
        for (const char* check : {"INSERT INTO transcripts_fts(transcripts_fts) VALUES('integrity-check');",
                                  "INSERT INTO transcripts_trigram(transcripts_trigram) VALUES('integrity-check');"}) {
            EXPECT_EQ(sqlite3_exec(db, check, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
        EXPECT_EQ(queryColumn(db, "SELECT COUNT(*) FROM transcripts_keys;"), queryColumn(db, "SELECT COUNT(*) FROM transcripts_fts;"));
        const QStringList rows = queryColumn(db, "SELECT id FROM transcripts_fts;");
        sqlite3_close(db);
        const QSet<QString> indexed(rows.begin(), rows.end());
        EXPECT_EQ(indexed.size(), rows.size()) << "one row per record";
        EXPECT_TRUE(indexed.contains(indexIds)) << "run " << run;
    }
    // Trimming the history removed no metadata file or index row.
    EXPECT_GT(metadataIds.size(), kHistoryLimit);
}

}  // namespace
}  // namespace tv
