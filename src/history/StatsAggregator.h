#pragma once

#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadata.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>

#include <optional>

namespace tv {

// Dictation totals over the stored transcripts.
struct StatsSnapshot {
    int entryCount = 0;
    double totalDictationSeconds = 0;
    int totalWords = 0;
    std::optional<QDateTime> oldestEntryDate;
    std::optional<QDateTime> newestEntryDate;

    static StatsSnapshot empty() { return {}; }

    // Words per minute over the known recording time; 0 without any.
    double averageWPM() const;
    // Typing the same words at `typingBaselineWPM` minus the time dictated; never below 0.
    double timeSavedSeconds(double typingBaselineWPM) const;

    friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

// Pure functions; any thread.
namespace StatsAggregator {

// Each record's text is its polished text, or its raw text when that is empty.
StatsSnapshot snapshotFromMetadata(const QList<TranscriptMetadata>& records);
StatsSnapshot snapshot(const QList<TranscriptHistory::Entry>& entries);
inline StatsSnapshot snapshot(const TranscriptHistory& history) { return snapshot(history.entries()); }
int wordCount(const QString& text);

}  // namespace StatsAggregator
}  // namespace tv

Q_DECLARE_METATYPE(tv::StatsSnapshot)
