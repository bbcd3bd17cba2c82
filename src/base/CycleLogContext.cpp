#include "base/CycleLogContext.h"

#include "base/Logger.h"

#include <QStringList>

namespace tv {

CycleTime CycleLogContext::now() const { return clock ? clock() : std::chrono::system_clock::now(); }

qint64 CycleLogContext::wholeMilliseconds(CycleTime from, CycleTime to) {
    // duration_cast truncates toward zero, for negative spans too.
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QString CycleLogContext::msBetween(std::optional<CycleTime> from, std::optional<CycleTime> to) {
    if (!from || !to) return QStringLiteral("n/a");
    return QString::number(wholeMilliseconds(*from, *to)) + QStringLiteral("ms");
}

QString CycleLogContext::phaseBlock(const QString& header, const LogFields& fields) {
    QStringList lines{header};
    for (const auto& [key, value] : fields) lines << QStringLiteral("    ") + key + QLatin1Char('=') + value;
    return lines.join(QLatin1Char('\n'));
}

QString CycleLogContext::headerText(const QString& shortID, const QString& presetRawValue,
                                    const QString& phase, qint64 sinceStartMs, qint64 sinceStepMs) {
    // Concatenated, not arg()-formatted: a "%1" in a phase name or id must stay as it is.
    return QStringLiteral("[cycle:") + shortID + QStringLiteral(" preset:") + presetRawValue +
           QStringLiteral(" phase:") + phase + QStringLiteral(" t+") + QString::number(sinceStartMs) +
           QStringLiteral("ms step+") + QString::number(sinceStepMs) + QStringLiteral("ms]");
}

QString CycleLogContext::header(const QString& phase, std::optional<CycleTime> stepStart) const {
    const CycleTime current = now();
    return headerText(shortID, presetRawValue, phase, wholeMilliseconds(startedAt, current),
                      wholeMilliseconds(stepStart.value_or(startedAt), current));
}

void CycleLogContext::emitPhase(const QString& phase, std::optional<CycleTime> stepStart,
                                const LogFields& fields) const {
    Logger::info(phaseBlock(header(phase, stepStart), fields));
}

void CycleLogContext::emitSummary(CycleTime injectCompletedAt) const {
    const std::optional<CycleTime> end = injectCompletedAt;
    const QStringList lines{
        QStringLiteral("[cycle:") + shortID + QStringLiteral(" preset:") + presetRawValue +
            QStringLiteral(" phase:summary]"),
        QStringLiteral("    recording=") + msBetween(startedAt, recordingStoppedAt),
        QStringLiteral("    asr=") + msBetween(recordingStoppedAt, transcribedAt),
        QStringLiteral("    polish=") + msBetween(transcribedAt, polishDoneAt),
        QStringLiteral("    inject=") + msBetween(polishDoneAt, end),
        QStringLiteral("    pressToPaste=") + msBetween(startedAt, end),
        QStringLiteral("    postRecording=") + msBetween(recordingStoppedAt, end),
    };
    Logger::info(lines.join(QLatin1Char('\n')));
}

}  // namespace tv
