#pragma once

#include "config/LLMSelection.h"
#include "config/Polisher.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"
#include "refinement/PolishContextRules.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

// One polish for a lane of the LLM playground: the same polishers, prompt builder and
// dictionary as a dictation, without a dictation's context.
namespace PlaygroundRunner {

struct Request {
    QString inputText;
    PresetIdentity preset;
    std::optional<QString> promptOverride;  // the lane's prompt when its override is on
    LLMSelection llmSelection;
    QString modelOverride;  // blank: none
    bool disableReasoning = false;
    bool autoSpaceCJKLatin = false;
};

struct Result {
    QString output;
    qint64 latencyMs = 0;  // wall-clock time in the polish call, truncated
    Provider provider = Provider::LocalMLX;
};

struct RunError {
    enum class Kind { PolishFailed, NoLLMSelected, UnsupportedProvider };
    Kind kind;
    QString description;  // for PolishFailed, the polisher's own sentence
};

struct Outcome {
    std::optional<Result> result;
    std::optional<RunError> error;
};

// Fresh dictionary objects for one run; each reads its file when made.
struct Dictionaries {
    std::unique_ptr<Vocabulary> vocabulary;
    std::unique_ptr<WordReplacements> replacements;
    std::unique_ptr<SmartCorrections> corrections;
};
using DictionaryLoader = std::function<Dictionaries()>;
// By default each run makes the three objects on their default files; tests put in their own.
void setDictionaryLoader(DictionaryLoader loader);

// Runs on the GUI thread; `done` runs once there, later, unless `receiver` (when given) is gone.
// The run's polisher lives until then.
void run(const Request& request, QObject* receiver, std::function<void(const Outcome&)> done);

}  // namespace PlaygroundRunner
}  // namespace tv
