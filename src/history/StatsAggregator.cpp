#include "history/StatsAggregator.h"

#include "base/TextMetrics.h"

#include <algorithm>
#include <cmath>

namespace tv {

double StatsSnapshot::averageWPM() const {
    return totalDictationSeconds > 0 ? totalWords / (totalDictationSeconds / 60.0) : 0.0;
}

double StatsSnapshot::timeSavedSeconds(double typingBaselineWPM) const {
    if (!(typingBaselineWPM > 0)) return 0;
    return std::max(0.0, totalWords / typingBaselineWPM * 60.0 - totalDictationSeconds);
}

namespace StatsAggregator {
namespace {

struct Accumulator {
    StatsSnapshot s;

    void add(const QDateTime& createdAt, const std::optional<double>& seconds, const QString& text) {
        ++s.entryCount;
        // `> 0` is false for NaN too.
        if (seconds && *seconds > 0 && std::isfinite(*seconds)) s.totalDictationSeconds += *seconds;
        s.totalWords += wordCount(text);
        if (!s.oldestEntryDate || createdAt < *s.oldestEntryDate) s.oldestEntryDate = createdAt;
        if (!s.newestEntryDate || createdAt > *s.newestEntryDate) s.newestEntryDate = createdAt;
    }
};

}  // namespace

int wordCount(const QString& text) { return TextMetrics::wordCount(text); }

StatsSnapshot snapshotFromMetadata(const QList<TranscriptMetadata>& records) {
    Accumulator a;
    for (const TranscriptMetadata& r : records)
        a.add(r.createdAt, r.durationSeconds, r.polishedText.isEmpty() ? r.rawText : r.polishedText);
    return a.s;
}

StatsSnapshot snapshot(const QList<TranscriptHistory::Entry>& entries) {
    Accumulator a;
    for (const TranscriptHistory::Entry& e : entries) a.add(e.createdAt, e.durationSeconds, e.text);
    return a.s;
}

}  // namespace StatsAggregator
}  // namespace tv
