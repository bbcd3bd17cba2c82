#pragma once

#include "platform/whisper/WhisperEngine.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tv::test {

// Holds a worker thread at a point of the script until the test opens it.
class Gate {
public:
    void open();
    // On the worker: marks the gate reached and waits until it is open.
    void pass();
    bool reached() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool reached_ = false;
};

// A scripted engine: transcription returns `results` (or fails with `error` when results is
// none) and records what it was asked. The tokenizer encodes each UTF-16 unit as its code.
class FakeWhisperEngine final : public WhisperEngine {
public:
    struct LiveScript {
        std::vector<WhisperStreamState> beforeStop;  // reported as soon as streaming starts
        std::vector<WhisperStreamState> atStop;      // reported after stopStreaming()
        std::optional<QString> failure;              // startStreaming fails after beforeStop
        std::vector<float> samples;                  // capturedSamples()
        std::shared_ptr<Gate> gate;                  // passed before beforeStop is reported
        // Set: after stopStreaming() the capture ends (onCaptureEnded), then this gate is passed
        // before atStop is reported, as a last pass that decodes.
        std::shared_ptr<Gate> lastPass;
        std::shared_ptr<Gate> freed;  // passed by the live transcriber's destructor
    };

    std::optional<std::vector<WhisperResult>> results = std::vector<WhisperResult>{};
    QString error = QStringLiteral("decoding failed");
    bool hasTokenizer = true;
    std::optional<QString> liveFailure;  // makeLiveTranscriber fails with it
    LiveScript live;

    const WhisperTokenizer* tokenizer() const override { return hasTokenizer ? &tokenizer_ : nullptr; }
    std::optional<std::vector<WhisperResult>> transcribe(const QString& audioPath,
                                                         const WhisperDecodingOptions& options,
                                                         QString* error) override;
    std::unique_ptr<WhisperLiveTranscriber> makeLiveTranscriber(const WhisperLiveOptions& options,
                                                                std::unique_ptr<WhisperAudioSource> source,
                                                                QString* error) override;

    std::vector<WhisperDecodingOptions> optionsSeen() const;
    QStringList pathsSeen() const;
    std::vector<std::thread::id> threadsSeen() const;  // of each transcribe()
    std::optional<WhisperLiveOptions> lastLiveOptions() const;

private:
    class Tokenizer final : public WhisperTokenizer {
    public:
        std::vector<int> encode(const QString& text) const override;
    };

    Tokenizer tokenizer_;
    mutable std::mutex mutex_;
    std::vector<WhisperDecodingOptions> options_;
    QStringList paths_;
    std::vector<std::thread::id> threads_;
    std::optional<WhisperLiveOptions> liveOptions_;
};

// Makes the model's folder under `downloadBase` with an empty ggml file, which is what makes a
// model present (and, being empty, shows damage when its load fails). Returns the folder.
QString placeEmptyModel(const QString& downloadBase, const QString& modelName, const QString& repository = {});

// A scripted runtime. Each createEngine / downloadModel call takes the next queued step, or
// succeeds with a fresh engine / a placed empty model when none is queued.
class FakeWhisperRuntime final : public WhisperRuntime {
public:
    struct LoadStep {
        std::shared_ptr<FakeWhisperEngine> engine;  // null: fail with `error`
        QString error = QStringLiteral("model files are incomplete");
        std::shared_ptr<Gate> gate;
    };
    struct DownloadStep {
        std::shared_ptr<Gate> gate;    // passed first
        std::vector<double> progress;  // then reported in order
        std::optional<QString> error;  // then fail with it
    };

    void queueLoad(LoadStep step);
    void queueDownload(DownloadStep step);

    std::shared_ptr<WhisperEngine> createEngine(const WhisperEngineConfig& config, QString* error) override;
    std::optional<QString> downloadModel(const QString& variant, const QString& downloadBase,
                                         const QString& repository, const Progress& progress,
                                         const std::atomic_bool* cancel, QString* error) override;

    std::vector<WhisperEngineConfig> loads() const;
    QStringList downloads() const;

private:
    mutable std::mutex mutex_;
    std::deque<LoadStep> loadSteps_;
    std::deque<DownloadStep> downloadSteps_;
    std::vector<WhisperEngineConfig> loads_;
    QStringList downloads_;
};

// An audio source that hands over fixed samples: all at start, or in chunks from a thread of
// its own at a given pace.
class ScriptedAudioSource final : public WhisperAudioSource {
public:
    explicit ScriptedAudioSource(std::vector<float> samples, std::size_t chunk = 0, int chunkIntervalMs = 0);
    ~ScriptedAudioSource() override;

    bool start(SampleBuffer& into, QString* error) override;
    void stop() override;
    bool finished() const;  // every sample handed over

private:
    struct Feed;
    std::vector<float> samples_;
    std::size_t chunk_;
    int intervalMs_;
    mutable std::mutex mutex_;
    std::shared_ptr<Feed> feed_;
};

}  // namespace tv::test
