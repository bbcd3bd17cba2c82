#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"

#include "base/Notifications.h"
#include "history/HistoryTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tv {
namespace {

const QString kAudio = QStringLiteral("2024-03-04T09-15-02.517-AB12.wav");

TranscriptHistory history(const QString& dir) {
    return TranscriptHistory(dir + QStringLiteral("/history.json"), [] { return 50; });
}

TranscriptMetadataStore metadata(const QString& dir) {
    return TranscriptMetadataStore(dir + QStringLiteral("/transcripts"), [] { return true; });
}

TranscriptHistory::Entry textEntry(const QString& text) {
    return {QUuid::createUuid(), test::utc("2024-03-04T09:15:02Z"), text, QStringLiteral("en"), kAudio, 1.5};
}

struct StoreCase {
    const char* name;
    void (*seed)(const QString& dir);
    // Run under the limit: a save that outgrows it. Gives the failure, or none when it was saved.
    std::optional<QString> (*save)(const QString& dir);
    const QString& notification;
};

const StoreCase kStores[] = {
    {"metadata",
     [](const QString& dir) { ASSERT_TRUE(metadata(dir).save(test::record("short", "short", "2024-03-04T09:15:02Z", kAudio))); },
     [](const QString& dir) -> std::optional<QString> {
         test::LogCapture log;
         const TranscriptMetadata big = test::record(QString(8000, u'x'), "long", "2024-03-04T09:15:02Z", kAudio);
         if (metadata(dir).save(big)) return std::nullopt;
         return log.errors().value(0, QStringLiteral("failed without a log line"));
     },
     Notifications::TranscriptMetadataDidChange},
};

// A metadata save that runs out of room (no file may grow past the old one's size) reports it,
// leaves the file it would have replaced whole (and no temporary file beside it) and tells no
// listener of a change.
TEST(HistoryFullDiskTest, AFullDiskLeavesTheFileWholeAndPostsNothing) {
    if (const auto argument = test::limitedChildArgument()) {
        const QString name = argument->section(u'|', 0, 0), dir = argument->section(u'|', 1);
        for (const StoreCase& c : kStores) {
            if (name != QLatin1String(c.name)) continue;
            test::NotificationSpy spy(c.notification);
            const std::optional<QString> failure = c.save(dir);
            test::report(failure ? QStringLiteral("failed: ") + *failure : QStringLiteral("saved"));
            test::report(QStringLiteral("posts %1").arg(spy.count));
        }
        return;
    }

    for (const StoreCase& c : kStores) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        c.seed(dir.path());
        const QMap<QString, QByteArray> before = test::folderContents(dir.path());
        ASSERT_EQ(before.size(), 1);

        const test::LimitedRun run =
            test::runUnderFileSizeLimit(before.first().size() + 1, QLatin1String(c.name) + u'|' + dir.path());
        ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
        ASSERT_GE(run.reports.size(), 2) << qPrintable(run.output);
        const QString result = run.reports[run.reports.size() - 2];
        EXPECT_TRUE(result.startsWith(QLatin1String("failed: ")) && result.contains(QLatin1String("File too large")))
            << qPrintable(result);
        EXPECT_EQ(run.reports.last(), QStringLiteral("posts 0"));
        EXPECT_EQ(test::folderContents(dir.path()), before);
    }
}

// A history save that runs out of room leaves the file whole but keeps the dictation: listed,
// announced, and written by the next save that has room.
TEST(HistoryFullDiskTest, AnAppendThatCannotBeSavedIsKeptAndWrittenByTheNextSave) {
    if (const auto argument = test::limitedChildArgument()) {
        const QString dir = *argument;
        rlimit room{};
        ::getrlimit(RLIMIT_FSIZE, &room);
        TranscriptHistory h = history(dir);
        test::NotificationSpy spy(Notifications::TranscriptHistoryDidChange);
        // No file may grow past the one on disk: the disk is full.
        const rlimit full{rlim_t(QFileInfo(dir + QStringLiteral("/history.json")).size() + 1), room.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        const auto failed = h.append(textEntry(QString(8000, u'x')));
        test::report(failed ? QStringLiteral("failed: ") + *failed : QStringLiteral("saved"));
        test::report(QStringLiteral("after failure: entries %1 unsaved %2 posts %3")
                         .arg(h.entries().size())
                         .arg(int(h.unsaved()))
                         .arg(spy.count));
        // What the file holds now: still only the first dictation.
        test::report(QJsonDocument::fromJson(test::readBytes(dir + QStringLiteral("/history.json")))
                         .array()
                         .at(0)
                         .toObject()
                         .value(QStringLiteral("text"))
                         .toString());
        ::setrlimit(RLIMIT_FSIZE, &room);  // room again
        const auto saved = h.append(textEntry(QStringLiteral("next")));
        test::report(saved ? QStringLiteral("failed: ") + *saved : QStringLiteral("saved"));
        test::report(QStringLiteral("unsaved %1").arg(int(h.unsaved())));
        return;
    }

    QTemporaryDir dir;
    ASSERT_EQ(history(dir.path()).append(textEntry(QStringLiteral("short"))), std::nullopt);
    const test::LimitedRun run = test::runUnderFileSizeLimit(1 << 20, dir.path());
    ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
    ASSERT_EQ(run.reports.size(), 5) << qPrintable(run.output);
    EXPECT_TRUE(run.reports[0].startsWith(QLatin1String("failed: ")) && run.reports[0].contains(QLatin1String("File too large")))
        << qPrintable(run.reports[0]);
    EXPECT_EQ(run.reports[1], QStringLiteral("after failure: entries 2 unsaved 1 posts 1"));
    EXPECT_EQ(run.reports[2], QStringLiteral("short")) << "the failed save touched the file";
    EXPECT_EQ(run.reports[3], QStringLiteral("saved"));
    EXPECT_EQ(run.reports[4], QStringLiteral("unsaved 0"));

    // A fresh load reads every dictation, the one whose save had failed included.
    QStringList texts;
    const TranscriptHistory loaded = history(dir.path());
    for (const TranscriptHistory::Entry& e : loaded.entries()) texts.append(e.text.left(5));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("next"), QStringLiteral("xxxxx"), QStringLiteral("short")}));
    EXPECT_EQ(test::folderContents(dir.path()).size(), 1) << "a temporary file was left behind";
}

}  // namespace
}  // namespace tv
