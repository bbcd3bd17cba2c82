#include "base/TranscriptionOutput.h"

namespace tv {

QJsonObject TranscriptionSegmentSummary::toJson() const {
    return QJsonObject{
        {QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {QStringLiteral("text"), text}};
}

std::optional<TranscriptionSegmentSummary> TranscriptionSegmentSummary::fromJson(const QJsonObject& object) {
    const QJsonValue start = object.value(QStringLiteral("start"));
    const QJsonValue end = object.value(QStringLiteral("end"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!start.isDouble() || !end.isDouble() || !text.isString()) return std::nullopt;
    return TranscriptionSegmentSummary{start.toDouble(), end.toDouble(), text.toString()};
}

}  // namespace tv
