#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// The full record of one dictation, one JSON file in the "transcripts" folder.
struct TranscriptMetadata {
    struct Segment {
        double start = 0;
        double end = 0;
        QString text;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    QUuid id;
    QDateTime createdAt;
    std::optional<QString> audioFilename;
    std::optional<double> durationSeconds;
    QString rawText;
    QString polishedText;
    std::optional<QString> language;
    QString polisherKind;
    QString modelName;
    QList<Segment> segments;

    friend bool operator==(const TranscriptMetadata&, const TranscriptMetadata&) = default;
};

}  // namespace tv

Q_DECLARE_METATYPE(tv::TranscriptMetadata)
