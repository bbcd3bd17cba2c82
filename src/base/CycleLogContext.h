#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tv {

// Phase stamps keep sub-millisecond precision so that every figure can be truncated once.
using CycleTime = std::chrono::system_clock::time_point;
// Where "now" comes from; empty means the system clock. Tests inject their own.
using CycleClock = std::function<CycleTime()>;
// Ordered key=value lines of one phase block; written unchanged.
using LogFields = QList<QPair<QString, QString>>;

// The detachable copy of a dictation cycle's trace data. It travels with each paste or
// clear job, so the insertion steps log in the cycle's format and the closing summary can be
// written after the cycle object is gone. A snapshot: later stamps of the cycle are not in it.
struct CycleLogContext {
    QString shortID;
    QString presetRawValue;  // the style's identity id ("builtin:..." or "custom:<UUID>")
    CycleTime startedAt{};
    std::optional<CycleTime> recordingStoppedAt;
    std::optional<CycleTime> transcribedAt;
    std::optional<CycleTime> polishDoneAt;
    CycleClock clock;

    CycleTime now() const;

    // "[cycle:ID preset:P phase:X t+Tms step+Sms]", measured to now from startedAt and from
    // stepStart (startedAt when none).
    QString header(const QString& phase, std::optional<CycleTime> stepStart) const;

    // Header plus one "    key=value" line per field, as one info entry. (Named emitPhase
    // because Qt reserves `emit`.)
    void emitPhase(const QString& phase, std::optional<CycleTime> stepStart,
                   const LogFields& fields = {}) const;

    // The closing block: recording, asr, polish, inject, pressToPaste, postRecording.
    void emitSummary(CycleTime injectCompletedAt) const;

    // Whole milliseconds from `from` to `to`, truncated toward zero.
    static qint64 wholeMilliseconds(CycleTime from, CycleTime to);
    // "<ms>ms", or "n/a" when either end is missing.
    static QString msBetween(std::optional<CycleTime> from, std::optional<CycleTime> to);
    // "[cycle:ID preset:P phase:X t+Tms step+Sms]" from its parts, written unchanged.
    static QString headerText(const QString& shortID, const QString& presetRawValue, const QString& phase,
                              qint64 sinceStartMs, qint64 sinceStepMs);
    // The header followed by the field lines, joined with line feeds.
    static QString phaseBlock(const QString& header, const LogFields& fields);
};

}  // namespace tv
