#pragma once

#include "config/FieldContext.h"
#include "config/LLMSelection.h"
#include "config/LocalLLMChoice.h"
#include "config/PresetIdentity.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

// A literal word replacement the model must apply everywhere.
struct ReplacementHint {
    QString from;
    QString to;
    friend bool operator==(const ReplacementHint&, const ReplacementHint&) = default;
};

// A likely mis-hearing the model should correct only where the context fits.
struct AliasHint {
    QString from;
    QString to;
    friend bool operator==(const AliasHint&, const AliasHint&) = default;
};

// Everything a polish prompt is built from; copied into each call.
struct PolishContext {
    PresetIdentity preset;
    std::optional<QString> targetLanguage;
    std::optional<QString> language;
    std::optional<QString> frontmostBundleID;
    std::optional<QString> frontmostAppName;
    std::optional<double> recordingDurationSeconds;
    std::optional<AXFieldContext> fieldContext;
    QList<QString> vocabularyTerms;
    QList<ReplacementHint> replacementHints;
    QList<AliasHint> aliasHints;
    bool autoSpaceCJKLatin = false;
    std::optional<LLMSelection> llmSelectionOverride;
    std::optional<QString> inlinePromptOverride;
};

// The result of one polish: the polished text, or why it failed (a complete sentence).
struct PolishOutcome {
    bool ok = false;
    QString text;
    QString error;

    static PolishOutcome success(QString text) { return {true, std::move(text), {}}; }
    static PolishOutcome failure(QString error) { return {false, {}, std::move(error)}; }
};

// One LLM destination. polish() returns at once; `done` runs exactly once, later, on the GUI
// thread. It never runs after `receiver` (when given) or the polisher itself has been
// destroyed: destroying the polisher abandons its requests. Callers own the retry policy.
class Polisher {
public:
    using Completion = std::function<void(const PolishOutcome&)>;

    virtual ~Polisher() = default;
    virtual void polish(const QString& text, const PolishContext& context, QObject* receiver,
                        Completion done) = 0;
};

// What a remote (OpenAI-compatible chat-completions) polisher is built with.
struct RemotePolisherSettings {
    QString apiKey;
    QString model;
    QUrl baseURL;
    double temperature = 0.2;
    int maxOutputTokens = 1024;
    double timeoutSeconds = 15;
    bool disableThinking = false;
    std::optional<QString> reasoningEffort;
    friend bool operator==(const RemotePolisherSettings&, const RemotePolisherSettings&) = default;
};

// The least reasoning effort a model accepts: "none" for gpt-5.x (x not starting with 0),
// "minimal" for other gpt-5 names, "low" for o1/o3/o4, none otherwise. Case-insensitive.
std::optional<QString> lowestReasoningEffort(const QString& model);

// The concrete polishers live above this library; the refinement layer registers how to build
// them at start-up. Until it has, the catalog hands out polishers that fail with "not available".
namespace PolisherFactories {
using Remote = std::function<std::unique_ptr<Polisher>(const RemotePolisherSettings&)>;
using Local =
    std::function<std::unique_ptr<Polisher>(LocalLLMChoice, std::function<void(double)> onLoadProgress)>;
void setRemote(Remote factory);
void setLocal(Local factory);
}  // namespace PolisherFactories

}  // namespace tv
