#pragma once

#include "app/FieldContext.h"
#include "base/CloudASRBackend.h"
#include "base/CycleLogContext.h"
#include "config/Choices.h"
#include "config/LLMSelection.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"

#include <QFuture>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace tv {

// The record of one dictation, from the hot-key press until its text has been pasted: its
// identity (a superseded cycle is told from the current one by id), what was decided at the
// press and must not be re-read later, the running cloud backend, and the clock of the
// per-cycle trace. Shared by reference (std::shared_ptr); GUI thread only.
class DictationCycle {
public:
    DictationCycle(PresetIdentity preset, Provider asrProvider, VolcengineMode volcengineMode,
                   std::optional<AppContextSnapshot> appSnapshot, std::optional<AXFieldContext> fieldContext,
                   std::optional<LLMSelection> llmSelectionOverride, CycleClock clock = {});
    DictationCycle(const DictationCycle&) = delete;
    DictationCycle& operator=(const DictationCycle&) = delete;

    const QUuid id;
    const PresetIdentity preset;  // after smart routing
    const Provider asrProvider;
    const VolcengineMode volcengineMode;
    const CycleTime startedAt;
    const std::optional<AppContextSnapshot> appSnapshot;
    // Captured at the press; an Edit start may have replaced it by a clipboard capture.
    const std::optional<AXFieldContext> fieldContext;
    const std::optional<LLMSelection> llmSelectionOverride;

    bool isCancelled = false;  // set by Esc
    std::shared_ptr<CloudASRBackend> cloudBackend;
    std::optional<QFuture<void>> cloudStartTask;  // the backend's start()

    CycleTime lastPhaseAt;
    std::optional<CycleTime> recordingStoppedAt;
    std::optional<CycleTime> transcribedAt;  // stamped by phase "transcribed"
    std::optional<CycleTime> polishDoneAt;   // stamped by "polish-done" and "verbatim-replaced"

    // First four characters of the upper-case id, e.g. "3F2A".
    QString shortID() const;

    // Stamps, logs one phase block (header plus "    key=value" lines, one info entry) and
    // advances lastPhaseAt.
    void log(const QString& phase, const LogFields& fields = {});

    // A snapshot of the trace data for the paste job; later stamps are not in it.
    CycleLogContext logContext() const;

    CycleTime now() const;

private:
    CycleClock clock_;
};

}  // namespace tv
