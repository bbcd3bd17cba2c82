#include "refinement/PlaygroundRunner.h"

#include "config/LLMCatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace tv::PlaygroundRunner {
namespace {

std::mutex& loaderMutex() {
    static std::mutex m;
    return m;
}
DictionaryLoader& loader() {
    static DictionaryLoader l;
    return l;
}

void deliverLater(QObject* receiver, std::function<void(const Outcome&)> done, Outcome outcome) {
    QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    QTimer::singleShot(0, QCoreApplication::instance(), [guard, guarded, done = std::move(done), outcome] {
        if (guarded && !guard) return;
        if (done) done(outcome);
    });
}

Outcome failure(RunError::Kind kind, QString description) { return {std::nullopt, RunError{kind, std::move(description)}}; }

}  // namespace

void setDictionaryLoader(DictionaryLoader l) {
    std::lock_guard lock(loaderMutex());
    loader() = std::move(l);
}

void run(const Request& request, QObject* receiver, std::function<void(const Outcome&)> done) {
    const QString model = request.modelOverride.trimmed();
    const std::optional<QString> modelOverride = model.isEmpty() ? std::nullopt : std::optional<QString>(model);
    std::unique_ptr<Polisher> made =
        LLMCatalog::makePolisher(request.llmSelection, modelOverride, request.disableReasoning);
    if (!made) {
        deliverLater(receiver, std::move(done),
                     failure(RunError::Kind::UnsupportedProvider,
                             QStringLiteral("That LLM destination isn't usable right now (missing keys / model).")));
        return;
    }
    const std::optional<Provider> provider = request.llmSelection.provider();
    if (!provider) {
        deliverLater(receiver, std::move(done),
                     failure(RunError::Kind::NoLLMSelected, QStringLiteral("Pick an LLM destination first.")));
        return;
    }

    Dictionaries dictionaries;
    {
        DictionaryLoader load;
        {
            std::lock_guard lock(loaderMutex());
            load = loader();
        }
        if (load)
            dictionaries = load();
        else
            dictionaries = {std::make_unique<Vocabulary>(), std::make_unique<WordReplacements>(),
                            std::make_unique<SmartCorrections>()};
    }
    PolishContext context;
    context.preset = request.preset;
    context.targetLanguage = PolishContextRules::targetLanguage(request.preset);
    PolishContextRules::fillDictionary(context, dictionaries.vocabulary.get(), dictionaries.replacements.get(),
                                       dictionaries.corrections.get());
    context.autoSpaceCJKLatin = request.autoSpaceCJKLatin;
    context.llmSelectionOverride = request.llmSelection;
    context.inlinePromptOverride = request.promptOverride;

    // The polisher is kept until its completion has run, then dropped outside its own call stack.
    auto polisher = std::shared_ptr<Polisher>(std::move(made));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    polisher->polish(request.inputText, context, nullptr,
                     [polisher, clock, guard, guarded, done = std::move(done), p = *provider](const PolishOutcome& o) mutable {
                         const qint64 latency = clock->elapsed();
                         QTimer::singleShot(0, QCoreApplication::instance(), [polisher] {});
                         polisher.reset();
                         if (guarded && !guard) return;
                         if (!done) return;
                         if (!o.ok)
                             done(failure(RunError::Kind::PolishFailed, o.error));
                         else
                             done(Outcome{Result{o.text, latency, p}, std::nullopt});
                     });
}

}  // namespace tv::PlaygroundRunner
