/*
 * Keeps service calls in memory and plays scripted answers for cloud transcription and polishing.
 * The cloud backend hands out futures whose promises are settled at once by its flags, or later by
 * completeStart() or cancel(). Polishers are made by factories registered for the lifetime of
 * ScriptedPolishers; they share its call log, its queue of answers and its list of held replies.
 */
#include "support/FakeAppServices.h"

#include "config/LLMCatalog.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tv::test {

// Rules run in list order, each on the result of the one before: with a→b and then b→c, "a"
// becomes "c".
QString FakeWordReplacements::apply(const QString& text) {
    QString out = text;
    for (const auto& [from, to] : list) out.replace(from, to);
    return out;
}

QList<WordReplacementRule> FakeWordReplacements::rules() const {
    QList<WordReplacementRule> rules;
    for (const auto& [from, to] : list) rules.append(WordReplacementRule(from, to, false, true, false));
    return rules;
}

QStringList FakeHistory::texts() const {
    QStringList out;
    for (const HistoryEntry& e : list) out << e.text;
    return out;
}

std::optional<QString> FakeMetadataStore::save(const TranscriptMetadataRecord& record) {
    saved.append(record);
    // Numbered after the append, so the first record gets 1.json. Nothing is written to disk.
    return QStringLiteral("/fake/transcripts/%1.json").arg(saved.size());
}

bool FakeSearchIndex::upsert(const TranscriptMetadataRecord& record) {
    upserted.append(record);
    return true;
}

// --- Cloud backend

QFuture<void> ScriptedCloudBackend::start(const std::optional<QString>&) {
    ++starts;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (autoStart) {
        if (startFailure) {
            promise->setException(std::make_exception_ptr(CloudASRError(*startFailure)));
        } else {
            started = true;
        }
        promise->finish();
    } else {
        // The future stays unfinished until completeStart() or cancel() settles this promise.
        pendingStart_ = promise;
    }
    return future;
}

void ScriptedCloudBackend::completeStart(const std::optional<QString>& failure) {
    // Lets cancel() call this whether or not a start is pending.
    if (!pendingStart_) return;
    if (failure)
        pendingStart_->setException(std::make_exception_ptr(CloudASRError(*failure)));
    else
        started = true;
    pendingStart_->finish();
    pendingStart_.reset();
    // Only a finish() that came during the pending start is settled here; the exchange clears the
    // mark so that it counts once.
    if (std::exchange(finishAfterStart_, false) && pendingFinish_) {
        // A failed start becomes the failure of the finish that waited for it, and of later ones.
        if (failure) finishFailure = *failure;
        // Emptied before settling, so that cancel(), which looks at the same member next, cannot
        // finish the promise twice.
        auto finish = std::exchange(pendingFinish_, nullptr);
        settleFinish(*finish);
    }
}

ScriptedCloudBackend::~ScriptedCloudBackend() {
    // The target is shared with the test, so the recorded thread can still be read once the
    // backend is gone.
    if (destroyedOn) *destroyedOn = QThread::currentThread();
}

void ScriptedCloudBackend::pushSamples(std::span<const float> samples) {
    if (duringPush) duringPush();
    samplesPushed += static_cast<long>(samples.size());
    if (!started) samplesBeforeStart += static_cast<long>(samples.size());
}

QFuture<TranscriptionOutput> ScriptedCloudBackend::finish() {
    ++finishes;
    // As a real backend: a finish while the start is pending waits for it.
    if ((finishWaits || pendingStart_) && cancels == 0) {
        // With finishWaits alone this is false and only cancel() ends the wait. If a start is
        // pending, its completion settles the finish even when finishWaits is set.
        finishAfterStart_ = static_cast<bool>(pendingStart_);
        pendingFinish_ = std::make_shared<QPromise<TranscriptionOutput>>();
        pendingFinish_->start();
        return pendingFinish_->future();
    }
    QPromise<TranscriptionOutput> promise;
    promise.start();
    settleFinish(promise);
    return promise.future();
}

void ScriptedCloudBackend::settleFinish(QPromise<TranscriptionOutput>& promise) {
    // A cancel makes every later finish fail, even with a finishResult set; the text of
    // finishFailure is preferred when there is one.
    if (finishFailure || cancels > 0)
        promise.setException(std::make_exception_ptr(
            CloudASRError(finishFailure.value_or(QStringLiteral("The connection was not started.")))));
    else
        promise.addResult(finishResult.value_or(TranscriptionOutput{}));
    promise.finish();
}

void ScriptedCloudBackend::cancel() {
    // Counted first, so that a finish() from here on is settled at once instead of waiting.
    ++cancels;
    // A start under way ends refused, as a real backend's closed connection does.
    completeStart(QStringLiteral("The connection was closed."));
    // What is left here is a finish held by finishWaits alone; one that waited for the start was
    // settled by completeStart().
    if (auto finish = std::exchange(pendingFinish_, nullptr)) {
        finish->setException(std::make_exception_ptr(CloudASRError(QStringLiteral("The connection was closed."))));
        finish->finish();
    }
}

// --- Polishers

class ScriptedPolishers::ScriptedPolisher final : public Polisher {
public:
    explicit ScriptedPolisher(ScriptedPolishers& owner) : owner_(owner) {}
    void polish(const QString& text, const PolishContext& context, QObject* receiver, Completion done) override {
        owner_.calls.append({text, context, QDateTime::currentMSecsSinceEpoch()});
        PolishOutcome outcome = PolishOutcome::success(QStringLiteral("polished: ") + text);
        if (!owner_.answers.empty()) {
            outcome = owner_.answers.front();
            owner_.answers.pop_front();
        }
        // An answer is dropped silently if the receiver or this polisher is gone by the time it
        // runs. It captures weak handles rather than `this`, so it can outlive both.
        QPointer<QObject> guard(receiver);
        auto answer = [guard, outcome, done, alive = std::weak_ptr<int>(alive_)] {
            if (!guard || alive.expired()) return;
            done(outcome);
        };
        // `done` is not called from inside polish(): an answer that isn't held goes through the
        // receiver's event loop.
        if (owner_.hold)
            owner_.held_.push_back(answer);
        else
            QTimer::singleShot(0, receiver, answer);
    }

private:
    ScriptedPolishers& owner_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The factories capture `this` and each polisher keeps a reference to it, so this object must
// outlive any use of the polishers it made.
ScriptedPolishers::ScriptedPolishers() {
    PolisherFactories::setRemote([this](const RemotePolisherSettings& settings) -> std::unique_ptr<Polisher> {
        remoteSettings.append(settings);
        return std::make_unique<ScriptedPolisher>(*this);
    });
    PolisherFactories::setLocal([this](LocalLLMChoice, std::function<void(double)>) -> std::unique_ptr<Polisher> {
        ++localMade;
        return std::make_unique<ScriptedPolisher>(*this);
    });
}

ScriptedPolishers::~ScriptedPolishers() {
    PolisherFactories::setRemote({});
    PolisherFactories::setLocal({});
}

void ScriptedPolishers::release() {
    // Moved out first, because an answer may call polish() again and append to held_ during the
    // loop. Such a reply waits for the next release().
    auto held = std::move(held_);
    held_.clear();
    for (auto& answer : held) answer();
}

}  // namespace tv::test
