/*
 * Loads one Whisper model at a time for use and transcribes recorded files with it. prepare()
 * takes a ticket, finds or downloads the model on a worker, builds the engine and posts it back;
 * only the newest ticket may change the state or install an engine. Transcriptions run on a lane
 * with a single thread and hold their own reference to the engine, so a model switch does not pull
 * it away from them. Failures of a prepare show in the state, those of a transcription in its
 * future.
 */
#include "app/TranscriptionService.h"

#include "base/Logger.h"
#include "base/PostTo.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "config/VocabularyPrompt.h"
#include "platform/whisper/WhisperModelStore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <cmath>
#include <future>
#include <map>
#include <mutex>

namespace tv {
namespace {

// Progress closer than this to the shown fraction does not reach the menu.
constexpr double kProgressThrottle = 0.005;

}  // namespace

// One lock per model name, held while a prepare looks for the model and fetches it.
struct TranscriptionService::ModelLocks {
    // The inner mutex guards only the map and is released on return, before the caller locks the
    // model's own. Entries are kept, so the same name gives the same lock each time.
    std::shared_ptr<std::mutex> of(const QString& modelName) {
        std::lock_guard lock(mutex);
        auto& entry = locks[modelName];
        if (!entry) entry = std::make_shared<std::mutex>();
        return entry;
    }
    std::mutex mutex;
    std::map<QString, std::shared_ptr<std::mutex>> locks;
};

TranscriptionError::TranscriptionError(Kind kind, QString description)
    : DescribedError(std::move(description)), kind_(kind) {}

TranscriptionError TranscriptionError::notReady() {
    return {Kind::NotReady, QStringLiteral("Model is not loaded yet.")};
}

TranscriptionService::State TranscriptionService::State::downloading(const QString& modelName,
                                                                     double fraction) {
    return {Kind::Downloading, modelName, fraction, {}};
}
TranscriptionService::State TranscriptionService::State::loading(const QString& modelName) {
    return {Kind::Loading, modelName, 0.0, {}};
}
TranscriptionService::State TranscriptionService::State::ready(const QString& modelName) {
    return {Kind::Ready, modelName, 0.0, {}};
}
TranscriptionService::State TranscriptionService::State::failed(const QString& message) {
    return {Kind::Failed, {}, 0.0, message};
}

TranscriptionService::TranscriptionService(std::shared_ptr<WhisperRuntime> runtime, QObject* parent)
    : QObject(parent), runtime_(std::move(runtime)), modelLocks_(std::make_shared<ModelLocks>()) {
    // Enough for a start-up prepare, a switch and a switch back to run side by side.
    prepareLane_.setMaxThreadCount(4);
    // One thread, so recordings are decoded one after another in the order they were queued.
    transcribeLane_.setMaxThreadCount(1);
}

// The flag goes up before the waiting: a download gets a pointer to it, and a prepare past its
// download checks it before building an engine.
TranscriptionService::~TranscriptionService() {
    *cancelled_ = true;
    prepareLane_.waitForDone();
    transcribeLane_.waitForDone();
}

void TranscriptionService::setState(const State& next) {
    // An equal state is not announced, so onStateChange hears of real changes only.
    if (next == state_) return;
    state_ = next;
    if (onStateChange) onStateChange(state_);
}

QFuture<void> TranscriptionService::prepare(const QString& modelName) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // A model that is ready takes no new ticket and causes no change of state.
    if (currentModelName_ == modelName && state_.isReady()) {
        promise->finish();
        return future;
    }

    // Makes earlier prepares out of date. If A holds ticket 1 and B then takes 2, A may still
    // finish its work, but its posted calls see that 1 is not 2 and leave state and engine alone.
    const quint64 ticket = ++*latestTicket_;
    setState(State::downloading(modelName, 0.0));
    Logger::info(QStringLiteral("Preparing model: ") + modelName);

    const QString base = DataLocation::modelsDownloadBase();
    QPointer<TranscriptionService> self(this);
    // The future finishes without an exception in every outcome: ready, failed or overtaken. A
    // caller must look at the state to learn which one it was.
    auto done = [promise](TranscriptionService*) { promise->finish(); };
    // May be called on the worker, as the state is touched only in the posted call. An overtaken
    // prepare still logs its failure but does not show it.
    auto fail = [self, ticket, done](const QString& reason) {
        postTo(self, [ticket, reason, done](TranscriptionService* s) {
            const QString message = QStringLiteral("Model load failed: ") + reason;
            Logger::error(message);
            if (ticket == *s->latestTicket_) s->setState(State::failed(message));
            done(s);
        });
    };

    // The lock object is looked up here, on the caller's thread; the worker takes it later and
    // shares its ownership.
    prepareLane_.start([=, runtime = runtime_, latest = latestTicket_, cancelled = cancelled_,
                        modelLock = modelLocks_->of(modelName)] {
        QString folder;
        bool wasPresent = false;
        // Held across both the look and the fetch: a second prepare for the same model waits here
        // and then finds the files on disk instead of downloading them again. Other models have
        // other locks and go on side by side.
        std::unique_lock fetching(*modelLock);
        if (const auto found = WhisperModelStore::locateExistingModel(base, modelName)) {
            Logger::info(QStringLiteral("Model already present: ") + *found);
            folder = *found;
            wasPresent = true;
        } else {
            Logger::info(QStringLiteral("Downloading model: ") + modelName);
            QString reason;
            // Progress comes from the download, so each fraction is posted; applyProgress()
            // decides whether it still counts.
            const auto progress = [self, ticket, modelName](double fraction) {
                postTo(self, [=](TranscriptionService* s) { s->applyProgress(ticket, modelName, fraction); });
            };
            const auto fetched =
                runtime->downloadModel(modelName, base, QString::fromLatin1(WhisperModelStore::kRepository),
                                       progress, cancelled.get(), &reason);
            // The early return also releases the model's lock, so the next prepare can try again.
            if (!fetched) {
                fail(reason);
                return;
            }
            folder = *fetched;
        }
        // Released before the slow load, which only reads the files.
        fetching.unlock();

        postTo(self, [ticket, modelName](TranscriptionService* s) {
            if (ticket == *s->latestTicket_) s->setState(State::loading(modelName));
        });
        // Checked just before the costly step. The files stay on disk for a later prepare, and the
        // future still finishes.
        if (*latest != ticket || *cancelled) {  // overtaken: the newer prepare loads its own model
            postTo(self, done);
            return;
        }

        WhisperEngineConfig config;
        config.modelName = modelName;
        config.downloadBase = base;
        config.modelFolder = folder;
        config.prewarm = true;
        config.load = true;
        // The files are in place by now, so the engine has nothing to fetch.
        config.download = false;
        QString reason;
        std::shared_ptr<WhisperEngine> engine = runtime->createEngine(config, &reason);
        if (!engine) {
            // Only files that show damage are worth gigabytes of download; a failure such as
            // running out of memory keeps them for the next try.
            if (wasPresent) {
                // The lock is taken again because another prepare must not look for or fetch this
                // model while its folder is being examined or moved. Files downloaded in this same
                // run are not examined.
                std::lock_guard settingAside(*modelLock);
                // Set aside, the next prepare fetches a fresh copy instead of failing on it for ever.
                if (const std::optional<QString> damage = WhisperModelStore::damage(folder, modelName))
                    WhisperModelStore::setAsideUnusable(folder, *damage);
                else
                    Logger::info(QStringLiteral("Kept model folder; its files look intact: ") + folder);
            }
            fail(reason);
            return;
        }
        // Engine, name and state change together in one posted call, so transcribe() does not see
        // a name without its engine. An overtaken engine is dropped with the call's last
        // reference.
        postTo(self, [ticket, modelName, engine, done](TranscriptionService* s) {
            if (ticket == *s->latestTicket_) {
                s->engine_ = engine;
                s->currentModelName_ = modelName;
                s->setState(State::ready(modelName));
                Logger::info(QStringLiteral("Model ready: ") + modelName);
            }
            done(s);
        });
    });
    return future;
}

void TranscriptionService::applyProgress(quint64 ticket, const QString& modelName, double fraction) {
    // Only the newest prepare's own download moves the fraction, and only while it downloads.
    if (ticket != *latestTicket_ || state_.kind != State::Kind::Downloading || state_.modelName != modelName)
        return;
    // Measured from the last shown fraction, so small steps add up: after 0.500, a report of 0.503
    // is dropped and one of 0.506 is shown.
    if (std::abs(fraction - state_.fraction) < kProgressThrottle) return;
    setState(State::downloading(modelName, fraction));
}

// Unlike a plain prepare(), this lets go of the old engine first, so two models need not be held
// at once. Until the new one is ready, transcribe() fails with NotReady. A transcription already
// queued keeps the old engine until it ends.
QFuture<void> TranscriptionService::switchModel(const QString& modelName) {
    if (currentModelName_ == modelName) {
        QPromise<void> promise;
        promise.start();
        promise.finish();
        return promise.future();
    }
    engine_.reset();
    currentModelName_.reset();
    return prepare(modelName);
}

// Reads the language settings afresh on each call, so a change applies from the next
// transcription. The live stream starts from these values too.
WhisperDecodingOptions TranscriptionService::batchDecodingOptions(VocabularyPrompt* vocabulary,
                                                                  const WhisperTokenizer* tokenizer) {
    const PreferencesStore& prefs = PreferencesStore::shared();
    WhisperDecodingOptions options;
    options.task = WhisperDecodingOptions::Task::Transcribe;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 5;
    options.sampleLength = 224;
    options.topK = 5;
    options.usePrefillPrompt = true;
    options.usePrefillCache = true;
    options.detectLanguage = prefs.autoDetectLanguage();
    // A fixed language is passed on only when detection is off, so the two settings cannot
    // contradict each other.
    options.language = options.detectLanguage ? std::nullopt : prefs.preferredLanguage();
    options.skipSpecialTokens = true;
    options.withoutTimestamps = true;
    options.wordTimestamps = false;
    options.suppressBlank = false;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    options.chunking = WhisperDecodingOptions::Chunking::VoiceActivity;
    // The vocabulary needs a tokenizer to become prompt tokens. Without either one, or with an
    // empty prompt, promptTokens keeps its default.
    if (vocabulary && tokenizer) {
        const QString prompt = vocabulary->initialPromptText();
        if (!prompt.isEmpty()) options.promptTokens = tokenizer->encode(prompt);
    }
    return options;
}

// Joins the texts with one space and strings the segments together in the order of the results,
// with their times taken over unchanged. The language is that of the first result, and no results
// give an empty output.
TranscriptionOutput TranscriptionService::assembleOutput(const std::vector<WhisperResult>& results) {
    TranscriptionOutput output;
    QStringList texts;
    for (const WhisperResult& result : results) {
        texts << result.text;
        for (const WhisperSegment& s : result.segments)
            output.segments.append({double(s.start), double(s.end), s.text});
    }
    output.text = texts.join(u' ').trimmed();
    if (!results.empty() && !results.front().language.isEmpty()) output.language = results.front().language;
    return output;
}

// Blocks until fn has run behind the work already queued, which is why capturing locals by
// reference works. It must not be called from the lane itself: the only thread would wait for a
// call that cannot start.
void TranscriptionService::runOnTranscribeLane(const std::function<void()>& fn) {
    // Waited for with the standard library, whose ordering the thread sanitizer sees.
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    transcribeLane_.start(HandedOverCall([&] {
        fn();
        ran.set_value();
    }));
    done.wait();
}

QFuture<TranscriptionOutput> TranscriptionService::transcribe(const QString& audioPath) {
    auto promise = std::make_shared<QPromise<TranscriptionOutput>>();
    promise->start();
    QFuture<TranscriptionOutput> future = promise->future();
    if (!engine_) {
        promise->setException(std::make_exception_ptr(TranscriptionError::notReady()));
        promise->finish();
        return future;
    }

    // Options are fixed when the call is made, on the caller's thread; later changes to settings
    // or vocabulary do not affect a recording already queued.
    const WhisperDecodingOptions options = batchDecodingOptions(vocabulary_.get(), engine_->tokenizer());
    QPointer<TranscriptionService> self(this);
    transcribeLane_.start([self, promise, options, audioPath, engine = engine_] {
        QString reason;
        auto results = engine->transcribe(audioPath, options, &reason);
        // The promise is completed in a posted call and not on the lane's thread. A missing result
        // becomes an Engine error with the engine's own reason.
        postTo(self, [promise, results = std::move(results), reason](TranscriptionService*) {
            if (results) {
                promise->addResult(assembleOutput(*results));
            } else {
                promise->setException(
                    std::make_exception_ptr(TranscriptionError(TranscriptionError::Kind::Engine, reason)));
            }
            promise->finish();
        });
    });
    return future;
}

}  // namespace tv
