#pragma once

#include "platform/whisper/WhisperEngine.h"

#include <functional>

struct whisper_context;

namespace tv {

class SpeechDetector;

// Engines on whisper.cpp (CPU): the model's ggml file from its folder, the Silero speech-
// activity model beside it, decoding on WhisperModelStore::defaultThreadCount() threads.
// Models are fetched from the hub with HubClient.
class WhisperCppRuntime final : public WhisperRuntime {
public:
    // Makes the microphone side of a live transcriber when none is given.
    using SourceFactory = std::function<std::unique_ptr<WhisperAudioSource>(QString* error)>;

    // Live transcribers capture the system default input.
    WhisperCppRuntime();
    explicit WhisperCppRuntime(SourceFactory defaultSource);

    std::shared_ptr<WhisperEngine> createEngine(const WhisperEngineConfig& config, QString* error) override;
    std::optional<QString> downloadModel(const QString& variant, const QString& downloadBase,
                                         const QString& repository, const Progress& progress,
                                         const std::atomic_bool* cancel, QString* error) override;

    // Loads a model file directly; for benchmarks and tools. `vadModelPath` may be empty.
    static std::shared_ptr<WhisperEngine> loadModelFile(const QString& modelPath, const QString& vadModelPath,
                                                        int threads, SourceFactory defaultSource,
                                                        QString* error);

    // The Silero speech-activity detector the live loop uses; `threshold` is the speech
    // probability that counts as speech.
    static std::unique_ptr<SpeechDetector> openSpeechDetector(const QString& vadModelPath, int threads,
                                                              float threshold, QString* error);

    // Runs `fn` on the engine's whisper.cpp context under the lock every decoding takes; false
    // when `engine` is not one of ours. For benchmarks that run whisper.cpp itself beside us.
    static bool withContext(WhisperEngine& engine, const std::function<void(whisper_context*)>& fn);

private:
    SourceFactory defaultSource_;
};

}  // namespace tv
