#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"

#include "base/Notifications.h"
#include "history/HistoryTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

const QString kAudio = QStringLiteral("2024-03-04T09-15-02.517-AB12.wav");

TranscriptHistory history(const QString& dir) {
    return TranscriptHistory(dir + QStringLiteral("/history.json"), [] { return 50; });
}

TranscriptMetadataStore metadata(const QString& dir) {
    return TranscriptMetadataStore(dir + QStringLiteral("/transcripts"), [] { return true; });
}

TranscriptHistory::Entry entry(const QString& text) {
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
    {"history", [](const QString& dir) { ASSERT_EQ(history(dir).append(entry("short")), std::nullopt); },
     [](const QString& dir) {
         TranscriptHistory h = history(dir);
         auto failure = h.append(entry(QString(8000, u'x')));
         test::report(QStringLiteral("entries %1").arg(h.entries().size()));
         return failure;
     },
     Notifications::TranscriptHistoryDidChange},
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

// A save that runs out of room (no file may grow past the old one's size) reports it, leaves the file it would have replaced whole (and no
// temporary file beside it), keeps the store as it was and tells no listener of a change.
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
        if (QLatin1String(c.name) == QLatin1String("history")) {
            EXPECT_EQ(run.reports.first(), QStringLiteral("entries 1"));
        }
        EXPECT_EQ(test::folderContents(dir.path()), before);
    }
}

}  // namespace
}  // namespace tv
