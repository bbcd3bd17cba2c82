#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace tv {

// One timed piece of a transcript, in seconds from the beginning of the audio.
struct TranscriptionSegmentSummary {
    double start = 0.0;
    double end = 0.0;
    QString text;  // as the recognizer produced it, not trimmed

    bool operator==(const TranscriptionSegmentSummary&) const = default;

    // Exactly the keys "start", "end" and "text".
    QJsonObject toJson() const;
    // None unless all three keys are present with the right kinds.
    static std::optional<TranscriptionSegmentSummary> fromJson(const QJsonObject& object);
};

// The result of every speech path (on-device batch, streaming, cloud).
struct TranscriptionOutput {
    QString text;                     // the whole transcript, trimmed
    std::optional<QString> language;  // none when the path reports none
    QList<TranscriptionSegmentSummary> segments;
    // Set when the service never confirmed the text (it stopped before its final result): the
    // sentence for the user that the end may be missing. Empty for a confirmed transcript.
    QString unfinished;

    bool operator==(const TranscriptionOutput&) const = default;
};

}  // namespace tv
