#pragma once

#include "base/DescribedError.h"
#include "base/TranscriptionOutput.h"
#include "platform/whisper/WhisperEngine.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

class VocabularyPrompt;

// A failed on-device transcription. `description()` is the user-facing sentence; an engine
// failure carries the engine's own text unchanged.
class TranscriptionError : public DescribedError {
public:
    enum class Kind { NotReady, Engine };

    TranscriptionError(Kind kind, QString description);
    static TranscriptionError notReady();

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Batch on-device transcription: owns the one long-lived Whisper engine, fetches its model from
// the hub the first time, loads it once and keeps it, and reports its progress as a State.
//
// Everything here runs on the GUI thread; downloads and loads run on worker threads (two
// prepares of one model take turns, so only one downloads it), transcriptions in order on a
// worker of their own, and their results come back queued. Overlapping prepares are neither
// serialized nor cancelled: the most recently requested model wins, and neither an older
// prepare's result nor a late progress report changes the state.
class TranscriptionService : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { Downloading, Loading, Ready, Failed, Idle };

        Kind kind = Kind::Idle;
        QString modelName;      // downloading, loading, ready
        double fraction = 0.0;  // downloading
        QString message;        // failed: the whole user-facing line

        static State downloading(const QString& modelName, double fraction);
        static State loading(const QString& modelName);
        static State ready(const QString& modelName);
        static State failed(const QString& message);
        static State idle() { return {}; }

        bool isReady() const { return kind == Kind::Ready; }
        friend bool operator==(const State&, const State&) = default;
    };

    explicit TranscriptionService(std::shared_ptr<WhisperRuntime> runtime, QObject* parent = nullptr);
    // Cancels a running download and waits for the workers.
    ~TranscriptionService() override;

    // Called on the GUI thread after each real change of the state (an equal state calls nothing).
    std::function<void(const State&)> onStateChange;

    const State& state() const { return state_; }
    bool isReady() const { return state_.isReady(); }
    const std::optional<QString>& currentModelName() const { return currentModelName_; }

    // Set once, right after creation; may be null.
    void setVocabulary(std::shared_ptr<VocabularyPrompt> vocabulary) { vocabulary_ = std::move(vocabulary); }

    // Fetches (when absent) and loads the model; never fails: the outcome is the state. The
    // future ends when this prepare is over, whether or not a newer one overtook it.
    QFuture<void> prepare(const QString& modelName);
    // Drops the engine first (transcribe() is not ready until the new model is), then prepares.
    // Nothing for the model already held.
    QFuture<void> switchModel(const QString& modelName);
    // Fails with TranscriptionError: NotReady without an engine, Engine when decoding fails.
    QFuture<TranscriptionOutput> transcribe(const QString& audioPath);
    // Runs `fn` on the thread transcribe() decodes on, after what is queued there, and waits for
    // it. For benchmarks that time the bare engine beside us: the engine's thread team belongs to
    // the thread that calls it, and two teams on shared cores run at different speeds.
    void runOnTranscribeLane(const std::function<void()>& fn);

    // The decoding of one dictation, as batch transcription uses it; the live transcriber starts
    // from the same values. Language from the settings; prompt tokens from `vocabulary` through
    // `tokenizer` (none when either is missing or the prompt is empty).
    static WhisperDecodingOptions batchDecodingOptions(VocabularyPrompt* vocabulary,
                                                       const WhisperTokenizer* tokenizer);
    // The output of the engine's results: texts joined by one space and trimmed, the first
    // result's language, every segment in order.
    static TranscriptionOutput assembleOutput(const std::vector<WhisperResult>& results);

private:
    void setState(const State& next);
    void applyProgress(quint64 ticket, const QString& modelName, double fraction);

    std::shared_ptr<WhisperRuntime> runtime_;
    std::shared_ptr<VocabularyPrompt> vocabulary_;
    State state_;
    std::shared_ptr<WhisperEngine> engine_;
    std::optional<QString> currentModelName_;

    // The ticket of the newest prepare; workers read it to skip work that lost.
    std::shared_ptr<std::atomic<quint64>> latestTicket_ = std::make_shared<std::atomic<quint64>>(0);
    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
    struct ModelLocks;
    std::shared_ptr<ModelLocks> modelLocks_;
    QThreadPool prepareLane_;
    QThreadPool transcribeLane_;
};

}  // namespace tv
