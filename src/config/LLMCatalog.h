#pragma once

#include "config/LLMSelection.h"
#include "config/LocalLLMChoice.h"
#include "config/Polisher.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

// The possible LLM selections, their labels and usability, and the polisher for one. Stateless:
// every answer reads the settings store afresh.
namespace LLMCatalog {

// llmProvider, with the active endpoint id when it is OpenAI-compatible and one is stored
// (whether or not that endpoint still exists).
LLMSelection currentGlobalSelection();
// Local LLM, Doubao Ark, then one selection per stored endpoint in list order.
QList<LLMSelection> allSelections();
QString displayName(const LLMSelection& selection);
bool isConfigured(const LLMSelection& selection);
bool isCurrentlyActive(const LLMSelection& selection);
std::optional<QString> currentModel(const LLMSelection& selection);
bool supportsModelOverride(const LLMSelection& selection);

// An endpoint's "Base URL" as typed, blanks trimmed: the built-in default only when it is empty,
// the URL when it reads http(s)://host…, none otherwise. Text that does not parse never falls
// back to another host: the transcript, the field's text and the key would go there.
std::optional<QUrl> endpointBaseURL(const QString& typed);
// Doubao Ark's "Base URL" by the same rule: empty is the registered Ark host.
std::optional<QUrl> doubaoBaseURL(const QString& typed);
// Why a polish through that endpoint (or "Doubao Ark") fails, naming the field.
QString unusableBaseURLError(const QString& endpointName);

// How makePolisher would build the polisher for a selection; none for a speech-only or
// unknown provider. Unusable: a polisher that fails with `unusable` and sends nothing.
struct PolisherPlan {
    enum class Kind { Local, Remote, Unusable };
    Kind kind;
    LocalLLMChoice localChoice = LocalLLMChoice::Qwen3_4B;  // Local
    RemotePolisherSettings remote;                          // Remote
    QString unusable;                                       // Unusable
};
std::optional<PolisherPlan> polisherPlan(const LLMSelection& selection,
                                         const std::optional<QString>& modelOverride, bool disableReasoning);

// Builds the plan's polisher through the registered factories; none when there is no plan.
std::unique_ptr<Polisher> makePolisher(const LLMSelection& selection,
                                       const std::optional<QString>& modelOverride, bool disableReasoning,
                                       std::function<void(double)> onLoadProgress = {});

}  // namespace LLMCatalog
}  // namespace tv
