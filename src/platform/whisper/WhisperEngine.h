#pragma once

#include "platform/whisper/SampleBuffer.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tv {

// How one transcription is decoded. The fields are what our callers decide; the engine maps
// each onto its own decoder (docs/whisper.md lists what stands in for the ones whisper.cpp
// lacks).
struct WhisperDecodingOptions {
    enum class Task { Transcribe, Translate };
    enum class Chunking { None, VoiceActivity };

    Task task = Task::Transcribe;
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;  // tokens per window
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = false;
    std::optional<QString> language;  // none: the engine's default
    bool skipSpecialTokens = true;
    bool withoutTimestamps = true;
    bool wordTimestamps = false;
    bool suppressBlank = false;
    std::vector<int> promptTokens;
    float compressionRatioThreshold = 2.4f;
    float logProbThreshold = -1.0f;
    float firstTokenLogProbThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;
    Chunking chunking = Chunking::VoiceActivity;

    friend bool operator==(const WhisperDecodingOptions&, const WhisperDecodingOptions&) = default;
};

struct WhisperSegment {
    float start = 0.0f;  // seconds from the beginning of the audio
    float end = 0.0f;
    QString text;

    friend bool operator==(const WhisperSegment&, const WhisperSegment&) = default;
};

struct WhisperResult {
    QString text;
    QString language;  // code such as "en"; empty when none was decided
    std::vector<WhisperSegment> segments;
};

// What a live transcriber knows at one moment: segments that will not change any more, the
// hypothesis for the audio after them, and text still being decoded.
struct WhisperStreamState {
    std::vector<WhisperSegment> confirmedSegments;
    std::vector<WhisperSegment> unconfirmedSegments;
    QString currentText;

    friend bool operator==(const WhisperStreamState&, const WhisperStreamState&) = default;
};

struct WhisperEngineConfig {
    QString modelName;
    QString downloadBase;
    QString modelFolder;  // empty: not on disk
    QString logLevel = QStringLiteral("error");
    bool verbose = false;
    bool prewarm = true;
    bool load = true;
    bool download = false;  // fetch the model when modelFolder is empty
};

class WhisperTokenizer {
public:
    virtual ~WhisperTokenizer() = default;
    virtual std::vector<int> encode(const QString& text) const = 0;
};

// The microphone side of a live transcriber: appends 16 kHz mono float samples to the buffer
// from its own thread between start() and stop().
class WhisperAudioSource {
public:
    virtual ~WhisperAudioSource() = default;
    virtual bool start(SampleBuffer& into, QString* error) = 0;
    // Once it returns nothing more is appended.
    virtual void stop() = 0;
};

struct WhisperLiveOptions {
    using StateCallback =
        std::function<void(const WhisperStreamState& oldState, const WhisperStreamState& newState)>;

    WhisperDecodingOptions decoding;
    int requiredSegmentsForConfirmation = 2;
    float silenceThreshold = 0.3f;
    int compressionCheckWindow = 60;  // tokens
    bool useVAD = true;
    // Called from the streaming thread after every change of the state.
    StateCallback onStateChange;
    // Called from the streaming thread once capture has stopped, before the last pass: from then
    // on capturedSamples() is final, so the recording can be saved while that pass decodes.
    std::function<void()> onCaptureEnded;
};

class WhisperLiveTranscriber {
public:
    virtual ~WhisperLiveTranscriber() = default;
    // Captures and decodes until stopStreaming(); returns then, after a last pass over the audio
    // that was not decoded yet. False with a reason when capture or decoding fails.
    virtual bool startStreaming(QString* error) = 0;
    // From any thread; also before startStreaming(), which then returns at once.
    virtual void stopStreaming() = 0;
    // Every sample captured so far.
    virtual std::vector<float> capturedSamples() const = 0;
};

// One loaded model. Calls may come from any thread; they are served one at a time.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;

    // None when the model has no usable vocabulary. Lives as long as the engine.
    virtual const WhisperTokenizer* tokenizer() const = 0;
    // Decodes an audio file (WAV); blocks until done.
    virtual std::optional<std::vector<WhisperResult>> transcribe(const QString& audioPath,
                                                                 const WhisperDecodingOptions& options,
                                                                 QString* error) = 0;
    // A live transcriber on this engine's model. `source` null: the system's default input.
    virtual std::unique_ptr<WhisperLiveTranscriber> makeLiveTranscriber(
        const WhisperLiveOptions& options, std::unique_ptr<WhisperAudioSource> source, QString* error) = 0;
};

// Builds engines and fetches models. Blocking calls, meant for worker threads.
class WhisperRuntime {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~WhisperRuntime() = default;

    // Loads the model of `config`; null with a reason on failure.
    virtual std::shared_ptr<WhisperEngine> createEngine(const WhisperEngineConfig& config,
                                                        QString* error) = 0;
    // Fetches the model variant from the hub repository into its folder under `downloadBase`
    // and returns that folder. Progress is reported from the calling thread; `cancel`, when
    // given, ends the download once it turns true.
    virtual std::optional<QString> downloadModel(const QString& variant, const QString& downloadBase,
                                                 const QString& repository, const Progress& progress,
                                                 const std::atomic_bool* cancel, QString* error) = 0;
};

}  // namespace tv
