#pragma once

#include "base/DescribedError.h"
#include "base/TranscriptionOutput.h"
#include "platform/whisper/WhisperEngine.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace tv {

class AudioArchive;
class VocabularyPrompt;

class StreamingError : public DescribedError {
public:
    enum class Kind { TokenizerUnavailable, BufferAllocationFailed, Engine };

    StreamingError(Kind kind, QString description);
    static StreamingError tokenizerUnavailable();
    static StreamingError bufferAllocationFailed();

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct StreamingStopResult {
    TranscriptionOutput output;
    std::optional<QString> audioURL;  // the archived recording, only when it was written
};

// Live on-device recognition while the user speaks: each start builds a fresh engine from the
// model files already on disk (it never downloads), runs the engine's live transcriber on the
// system default input, and reports the live text; stop ends capture, lets the engine settle
// the audio it had not decoded yet, and returns the final transcript and the archived WAV.
//
// Everything here runs on the GUI thread; the live loop runs on a thread of its own, and its
// state reports come back queued, in order. Reports of a stream that has been stopped are
// dropped.
class StreamingTranscriber : public QObject {
    Q_OBJECT
public:
    // The archive must outlive the transcriber.
    StreamingTranscriber(const AudioArchive& archive, std::shared_ptr<WhisperRuntime> runtime,
                         QObject* parent = nullptr);
    // Stops a running stream and waits for its loop; nothing is archived then.
    ~StreamingTranscriber() override;

    std::function<void(const QString&)> onPartialText;   // the whole live text each time
    std::function<void(const StreamingError&)> onError;  // a failure of the live loop

    // Completes once the live loop runs; fails with StreamingError (Engine: the engine's own
    // text; TokenizerUnavailable). While a stream is active it does nothing; while a start is
    // under way it answers with that start's future. After stop() cancelled a start whose engine
    // is still loading, it begins once that load ends (reusing the engine for the same model).
    QFuture<void> start(const QString& modelName, std::shared_ptr<VocabularyPrompt> vocabulary);
    // Never fails. Without a stream: an empty transcript and no URL.
    QFuture<StreamingStopResult> stop();
    bool isActive() const { return streamer_ != nullptr; }

    // The decoding of a live stream: batch values with timestamps and without chunking.
    static WhisperDecodingOptions liveDecodingOptions(VocabularyPrompt* vocabulary,
                                                      const WhisperTokenizer* tokenizer);
    // The text of a stream state: confirmed, unconfirmed and current text joined by one space
    // each, trimmed.
    static QString textOf(const WhisperStreamState& state);

private:
    struct DeferredStart {
        QString modelName;
        std::shared_ptr<VocabularyPrompt> vocabulary;
        std::shared_ptr<QPromise<void>> promise;
    };
    void beginStart(const QString& modelName, std::shared_ptr<VocabularyPrompt> vocabulary,
                    std::shared_ptr<QPromise<void>> promise);
    void launch(const std::shared_ptr<WhisperEngine>& engine,
                const std::shared_ptr<VocabularyPrompt>& vocabulary,
                const std::shared_ptr<QPromise<void>>& promise);
    void handleState(quint64 stream, const WhisperStreamState& state);
    void onLoopEnded(quint64 stream, bool ok, const QString& error);
    void onCaptureEnded(quint64 stream);
    void finishStop();
    // On a worker: the recording written to `url`; `done` then runs on this object's thread with
    // the URL when the file is there.
    void writeArchive(std::vector<float> samples, const QString& url,
                      std::function<void(std::optional<QString>)> done);

    const AudioArchive& archive_;
    std::shared_ptr<WhisperRuntime> runtime_;

    std::shared_ptr<WhisperEngine> kit_;
    std::unique_ptr<WhisperLiveTranscriber> streamer_;
    std::optional<QString> sessionURL_;
    std::optional<WhisperStreamState> lastState_;
    std::unique_ptr<QThread> loop_;
    bool loopRunning_ = false;
    quint64 stream_ = 0;  // which stream reports belong to

    bool starting_ = false;
    bool startCancelled_ = false;  // stop() came while the engine was being built
    QFuture<void> startFuture_;
    std::optional<DeferredStart> deferred_;  // a start() that came after that stop()
    std::shared_ptr<QPromise<StreamingStopResult>> pendingStop_;
    // The stop's recording, written while the last pass decodes; whichever of the two ends last
    // delivers the result.
    struct EarlyArchive {
        std::optional<std::optional<QString>> written;  // the write ended: the URL when the file is there
        std::function<void(std::optional<QString>)> finish;  // set once the text is final
    };
    std::shared_ptr<EarlyArchive> earlyArchive_;
    QThreadPool workers_;
};

}  // namespace tv
