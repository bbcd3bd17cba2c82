#include "history/StatsAggregator.h"

#include "history/HistoryTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv {
namespace {

TranscriptMetadata rec(const char* at, std::optional<double> seconds, const QString& polished, const QString& raw = {}) {
    TranscriptMetadata r = test::record(polished, raw, at);
    r.durationSeconds = seconds;
    return r;
}

TEST(StatsAggregatorTest, MetadataCases) {
    const QString words400 = QString("word ").repeated(400);
    struct Case {
        const char* name;
        QList<TranscriptMetadata> records;
        int count;
        double seconds;
        int words;
        double wpm;
        double saved40;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"empty", {}, 0, 0, 0, 0, 0},
        {"only positive lengths", {rec("2024-01-01T10:00:00Z", 30, "a"), rec("2024-01-01T10:00:00Z", {}, "b"),
                                   rec("2024-01-01T10:00:00Z", 0, "c"), rec("2024-01-01T10:00:00Z", -5, "d"),
                                   rec("2024-01-01T10:00:00Z", nan, "e")}, 5, 30, 5, 10, 0},
        {"raw when polished empty", {rec("2024-01-01T10:00:00Z", {}, "", "one two three"),
                                     rec("2024-01-01T10:00:00Z", {}, "four", "ignored raw words")}, 2, 0, 4, 0, 6},
        {"CJK and English", {rec("2024-01-01T10:00:00Z", {}, QString::fromUtf8("我们今天 hello world"))}, 1, 0, 6, 0, 9},
        {"400 words in 300 s", {rec("2024-01-01T10:00:00Z", 300, words400)}, 1, 300, 400, 80, 300},
        {"100 words in 300 s", {rec("2024-01-01T10:00:00Z", 300, QString("word ").repeated(100))}, 1, 300, 100, 20, 0},
    };
    for (const Case& c : cases) {
        const StatsSnapshot s = StatsAggregator::snapshotFromMetadata(c.records);
        EXPECT_EQ(s.entryCount, c.count) << c.name;
        EXPECT_DOUBLE_EQ(s.totalDictationSeconds, c.seconds) << c.name;
        EXPECT_EQ(s.totalWords, c.words) << c.name;
        EXPECT_DOUBLE_EQ(s.averageWPM(), c.wpm) << c.name;
        EXPECT_DOUBLE_EQ(s.timeSavedSeconds(40), c.saved40) << c.name;
    }
    EXPECT_EQ(StatsAggregator::snapshotFromMetadata({}), StatsSnapshot::empty());
}

TEST(StatsAggregatorTest, DateSpanFromMetadataAndHistory) {
    const QList<TranscriptMetadata> records = {rec("2024-01-01T10:00:00Z", {}, "a"), rec("2024-01-01T12:00:00Z", {}, "b"),
                                               rec("2024-01-01T11:00:00Z", {}, "c")};
    const StatsSnapshot s = StatsAggregator::snapshotFromMetadata(records);
    EXPECT_EQ(s.oldestEntryDate, test::utc("2024-01-01T10:00:00Z"));
    EXPECT_EQ(s.newestEntryDate, test::utc("2024-01-01T12:00:00Z"));

    const QList<TranscriptHistory::Entry> entries = {
        {QUuid::createUuid(), test::utc("2024-01-02T09:00:00Z"), "three words here", std::nullopt, std::nullopt, 60.0},
        {QUuid::createUuid(), test::utc("2024-01-01T09:00:00Z"), "two words", std::nullopt, std::nullopt, std::nullopt},
    };
    const StatsSnapshot h = StatsAggregator::snapshot(entries);
    EXPECT_EQ(h.entryCount, 2);
    EXPECT_EQ(h.totalWords, 5);
    EXPECT_DOUBLE_EQ(h.averageWPM(), 5);
    EXPECT_EQ(h.oldestEntryDate, test::utc("2024-01-01T09:00:00Z"));
    EXPECT_EQ(h.newestEntryDate, test::utc("2024-01-02T09:00:00Z"));
}

}  // namespace
}  // namespace tv
