/*
 * Runs text polishing on an on-device language model, keeping the slow work off the GUI thread. A
 * process-wide host loads each model once on its own thread, caches it, and passes generations to
 * a single worker. A polish call first acquires its model from the host, then builds the prompts
 * and queues a generation, whose result travels back to the GUI thread before the caller hears of
 * it. Polisher objects may be destroyed while either step is running: guards drop the late
 * callbacks, and shared cancel flags tell the generation to stop. The host's maps are touched on
 * the GUI thread only; the set of live cancel flags is shared with the worker under a mutex.
 */
#include "refinement/LocalLLMPolisher.h"
#include "base/QueuedCall.h"

#include "base/Logger.h"
#include "platform/hub/HubClient.h"
#include "refinement/ModelReply.h"
#include "refinement/PolishInstructions.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <mutex>
#include <set>

namespace tv {
namespace {

LlmModelSource sourceFor(LocalLLMChoice choice) { return {modelID(choice), modelFilePatterns(choice)}; }

// The model cache, the loads in flight and the generation worker of the process. Lives on the
// GUI thread and is owned by the application object, so quitting stops and joins its workers.
class LocalModelHost : public QObject {
public:
    using Waiter = std::function<void(const LlmLoadResult&)>;
    using ProgressListener = std::function<void(double)>;

    // The guarded pointer becomes null when the application object deletes the host, so a later
    // call builds a new host instead of returning a dangling one.
    static LocalModelHost& instance() {
        static QPointer<LocalModelHost> host;
        if (!host) host = new LocalModelHost(QCoreApplication::instance());
        return *host;
    }

    explicit LocalModelHost(QObject* parent) : QObject(parent), runtime_(llamaRuntime()) {
        // One thread makes generations run one after another; later ones wait in the pool's queue.
        generationPool_.setMaxThreadCount(1);
    }

    // Raises every stop signal first and joins afterwards, so the waits do not sit through work
    // that could have ended early. Generations still queued start with their flag already raised.
    ~LocalModelHost() override {
        shuttingDown_ = true;
        {
            std::lock_guard lock(cancelMutex_);
            for (const auto& flag : liveGenerations_) *flag = true;
        }
        // A running QThread must not be deleted, so each is joined first. The list cannot change
        // meanwhile, because the finished handlers need this thread's event loop.
        for (QThread* t : std::as_const(loadThreads_)) t->wait();
        qDeleteAll(loadThreads_);
        // Must happen in this body: the worker still locks the mutex and erases from the set after
        // its work, and those members are destroyed before the pool is.
        generationPool_.waitForDone();
    }

    bool isLoaded(const QString& id) const { return cache_.contains(id); }
    bool isBusy() const { return !loads_.isEmpty() || generationPool_.activeThreadCount() > 0; }

    // Call only while idle. A load in flight keeps the old runtime and would put its model into
    // the cache after it was cleared here.
    void reset(std::shared_ptr<LlmRuntime> runtime, LlmSampling sampling) {
        Q_ASSERT(!isBusy());
        cache_.clear();
        runtime_ = std::move(runtime);
        sampling_ = sampling;
    }

    const LlmSampling& sampling() const { return sampling_; }

    // The waiter runs on the GUI thread once the model is there or failed to come.
    void acquire(const LlmModelSource& source, bool lowPriority, ProgressListener progress, Waiter waiter) {
        if (const auto it = cache_.constFind(source.repoId); it != cache_.cend()) {
            LlmLoadResult hit{*it, std::nullopt};
            // Deferred even on a hit, so a waiter never runs inside acquire() and callers see the
            // same order of events whether or not the model was cached.
            QTimer::singleShot(0, this, [waiter = std::move(waiter), hit] { waiter(hit); });
            return;
        }
        // Creates the entry on first use. If prepare() starts a load and polish() asks for the
        // same model before it ends, the entry holds two waiters, one thread runs, and both get
        // its result. The priority stays that of the first caller.
        Load& load = loads_[source.repoId];
        load.waiters.push_back(std::move(waiter));
        if (progress) load.progress.push_back(std::move(progress));
        if (load.started) return;
        load.started = true;

        std::shared_ptr<LlmRuntime> runtime = runtime_;
        QPointer<LocalModelHost> self(this);
        const QString id = source.repoId;
        // The raw `this` serves only to reach the shutdown flag, which stays valid because the
        // destructor joins this thread. Results go through the guarded pointer, checked again when
        // the queued call runs.
        QThread* thread = QThread::create([this, self, runtime, source, id] {
            LlmLoadResult result = runtime->load(
                source,
                [self, id](double fraction) {
                    queueCall(
                        self, [self, id, fraction] { if (self) self->reportProgress(id, fraction); });
                },
                &shuttingDown_);
            queueCall(
                self, [self, id, result] { if (self) self->finishLoad(id, result); });
        });
        loadThreads_.append(thread);
        // With the host as context this runs on the GUI thread, the only one that touches the
        // thread list.
        connect(thread, &QThread::finished, this, [this, thread] {
            loadThreads_.removeOne(thread);
            thread->deleteLater();
        });
        thread->start(lowPriority ? QThread::LowPriority : QThread::InheritPriority);
    }

    // Runs `work` on the generation worker; `cancel` is raised when the host shuts down.
    void runGeneration(std::shared_ptr<std::atomic_bool> cancel, std::function<void()> work) {
        {
            // Registered before the work is queued, so the destructor can reach a generation that
            // has not started yet.
            std::lock_guard lock(cancelMutex_);
            liveGenerations_.insert(cancel);
        }
        if (shuttingDown_) *cancel = true;
        generationPool_.start([this, cancel, work = std::move(work)] {
            work();
            std::lock_guard lock(cancelMutex_);
            liveGenerations_.erase(cancel);
        });
    }

private:
    struct Load {
        // Tells an entry just created by the lookup from one whose thread is already running.
        bool started = false;
        std::vector<Waiter> waiters;
        std::vector<ProgressListener> progress;
    };

    void reportProgress(const QString& id, double fraction) {
        const auto it = loads_.constFind(id);
        if (it == loads_.cend()) return;
        // Copied because a listener may lead to another acquire(), which would grow the stored
        // list during the loop.
        const std::vector<ProgressListener> listeners = it->progress;
        for (const auto& listener : listeners) listener(fraction);
    }

    void finishLoad(const QString& id, const LlmLoadResult& result) {
        // Taken out before the waiters run, so one that calls acquire() again finds the cached
        // model or, after a failure, starts a fresh load. Failures are not cached.
        const Load load = loads_.take(id);
        if (result.model) cache_.insert(id, result.model);
        for (const Waiter& w : load.waiters) w(result);
    }

    std::shared_ptr<LlmRuntime> runtime_;
    LlmSampling sampling_;
    QHash<QString, std::shared_ptr<LlmModel>> cache_;
    QHash<QString, Load> loads_;
    QList<QThread*> loadThreads_;
    QThreadPool generationPool_;
    // Atomic because load threads read it through the pointer given to the runtime.
    std::atomic_bool shuttingDown_{false};
    std::mutex cancelMutex_;
    std::set<std::shared_ptr<std::atomic_bool>> liveGenerations_;
};

const QString kCutShort =
    QStringLiteral("The on-device model reached its output limit before the text was complete.");

}  // namespace

LocalLLMPolisher::LocalLLMPolisher(LocalLLMChoice choice, LoadProgress onLoadProgress)
    : choice_(choice), onLoadProgress_(std::move(onLoadProgress)) {}

// Signals the generations without waiting for them; the worker shares ownership of the flags and
// the model, so it can outlive this object.
LocalLLMPolisher::~LocalLLMPolisher() {
    for (const auto& cancel : cancels_) *cancel = true;
}

bool LocalLLMPolisher::isModelOnDisk(LocalLLMChoice choice) {
    HubSnapshotRequest request;
    request.repoId = modelID(choice);
    request.patterns = modelFilePatterns(choice);
    return HubClient::cachedSnapshotFolder(request).has_value();
}

bool LocalLLMPolisher::isLoaded(LocalLLMChoice choice) { return LocalModelHost::instance().isLoaded(modelID(choice)); }

// A null runtime brings back the default llama one. Cached models are dropped, so the host must be
// idle.
void LocalLLMPolisher::useRuntime(std::shared_ptr<LlmRuntime> runtime, LlmSampling sampling) {
    LocalModelHost::instance().reset(runtime ? std::move(runtime) : llamaRuntime(), sampling);
}

void LocalLLMPolisher::polish(const QString& text, const PolishContext& context, QObject* receiver,
                              Completion done) {
    QPointer<QObject> receiverGuard(receiver);
    // Remembers whether a receiver was given at all: with none, the completion runs unguarded,
    // while one that has since died suppresses it.
    const bool guarded = receiver != nullptr;
    QPointer<QObject> self(&lifetime_);
    auto finish = std::make_shared<std::function<void(const PolishOutcome&)>>(
        [self, receiverGuard, guarded, done = std::move(done)](const PolishOutcome& outcome) {
            if (!self || (guarded && !receiverGuard)) return;
            if (done) done(outcome);
        });

    const QString id = modelID(choice_);
    if (!isLoaded(choice_)) Logger::info(QStringLiteral("Local LLM model ") + id + QStringLiteral(" not in memory; loading now"));
    LocalModelHost::ProgressListener progress;
    if (onLoadProgress_)
        progress = [self, report = onLoadProgress_](double fraction) {
            if (self) report(fraction);
        };
    LocalModelHost::instance().acquire(
        sourceFor(choice_), false, std::move(progress),
        [this, self, text, context, finish](const LlmLoadResult& result) {
            // Must precede any use of `this`, which may be gone by the time the load ends.
            if (!self) return;
            if (!result.model) {
                (*finish)(PolishOutcome::failure(result.error.value_or(QStringLiteral("The on-device model could not be loaded."))));
                return;
            }
            generate(result.model, text, context, *finish);
        });
}

void LocalLLMPolisher::generate(const std::shared_ptr<LlmModel>& model, const QString& text,
                                const PolishContext& context, const std::function<void(const PolishOutcome&)>& finish) {
    const QString system = PolishInstructions::systemPrompt(context) + QStringLiteral("\n\n/no_think");
    const QString user = PolishInstructions::userMessage(text, context);
    auto cancel = std::make_shared<std::atomic_bool>(false);
    // A flag whose only owner is this list belongs to a generation that has ended, so it is pruned
    // here to keep the list from growing.
    std::erase_if(cancels_, [](const auto& c) { return c.use_count() == 1; });
    cancels_.push_back(cancel);
    LocalModelHost& host = LocalModelHost::instance();
    // Copied on the GUI thread, so the worker never reads the host's settings.
    const LlmSampling sampling = host.sampling();
    QPointer<LocalModelHost> hostGuard(&host);
    host.runGeneration(cancel, [model, system, user, sampling, cancel, text, finish, hostGuard] {
        const LlmGeneration g = model->generate(system, user, sampling, cancel.get());
        queueCall(
            hostGuard,
            [g, text, finish] {
                // Checked first, since a failed generation may carry neither an end token nor
                // usable text.
                if (g.error) {
                    finish(PolishOutcome::failure(*g.error));
                    return;
                }
                // A reply cut at the budget would be pasted as if it were the whole text.
                if (!g.stoppedByEndToken) {
                    finish(PolishOutcome::failure(kCutShort));
                    return;
                }
                const QString cleaned = cleanModelReply(g.text);
                if (cleaned.isEmpty()) {
                    // Also a reply that was only reasoning or a bare fence: pasting nothing loses the dictation.
                    Logger::info(QStringLiteral("Local LLM returned empty; keeping original text"));
                    finish(PolishOutcome::success(text));
                    return;
                }
                finish(PolishOutcome::success(cleaned));
            });
    });
}

void LocalLLMPolisher::prepare() {
    const QString id = modelID(choice_);
    // Captures only the id, so the load and its log line survive this polisher. Low priority keeps
    // the preload from competing with other work.
    LocalModelHost::instance().acquire(sourceFor(choice_), true, {}, [id](const LlmLoadResult& result) {
        if (result.model)
            Logger::info(QStringLiteral("Local LLM preload complete: ") + id);
        else
            Logger::info(QStringLiteral("Local LLM preload failed (will retry on demand): ") +
                         result.error.value_or(QStringLiteral("unknown error")));
    });
}

}  // namespace tv
