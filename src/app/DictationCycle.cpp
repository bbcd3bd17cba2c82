#include "app/DictationCycle.h"

#include "base/Logger.h"

#include <chrono>
#include <utility>

namespace tv {

namespace {

CycleTime readClock(const CycleClock& clock) { return clock ? clock() : std::chrono::system_clock::now(); }

}  // namespace

DictationCycle::DictationCycle(PresetIdentity preset, Provider asrProvider, VolcengineMode volcengineMode,
                               std::optional<AppContextSnapshot> appSnapshot,
                               std::optional<AXFieldContext> fieldContext,
                               std::optional<LLMSelection> llmSelectionOverride, CycleClock clock)
    : id(QUuid::createUuid()),
      preset(std::move(preset)),
      asrProvider(asrProvider),
      volcengineMode(volcengineMode),
      startedAt(readClock(clock)),
      appSnapshot(std::move(appSnapshot)),
      fieldContext(std::move(fieldContext)),
      llmSelectionOverride(std::move(llmSelectionOverride)),
      lastPhaseAt(startedAt),
      clock_(std::move(clock)) {}

QString DictationCycle::shortID() const { return id.toString(QUuid::WithoutBraces).toUpper().left(4); }

CycleTime DictationCycle::now() const { return readClock(clock_); }

void DictationCycle::log(const QString& phase, const LogFields& fields) {
    const CycleTime current = now();
    if (phase == QLatin1String("transcribed")) {
        transcribedAt = current;
    } else if (phase == QLatin1String("polish-done") || phase == QLatin1String("verbatim-replaced")) {
        polishDoneAt = current;
    }
    const QString header = CycleLogContext::headerText(
        shortID(), preset.id(), phase, CycleLogContext::wholeMilliseconds(startedAt, current),
        CycleLogContext::wholeMilliseconds(lastPhaseAt, current));
    lastPhaseAt = current;
    Logger::info(CycleLogContext::phaseBlock(header, fields));
}

CycleLogContext DictationCycle::logContext() const {
    return CycleLogContext{shortID(),     preset.id(),  startedAt, recordingStoppedAt,
                           transcribedAt, polishDoneAt, clock_};
}

}  // namespace tv
