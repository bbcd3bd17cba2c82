#pragma once

#include "platform/whisper/SampleBuffer.h"
#include "platform/whisper/WhisperEngine.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tv {

// A stretch of speech, in samples.
struct SpeechSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Finds the speech in a run of 16 kHz samples.
class SpeechDetector {
public:
    virtual ~SpeechDetector() = default;
    // Spans relative to `samples`, in order; none with a reason on failure.
    virtual std::optional<std::vector<SpeechSpan>> detect(const std::vector<float>& samples,
                                                          QString* error) = 0;
};

struct DecodedWindow {
    std::vector<WhisperSegment> segments;  // times relative to the window's first sample
    std::vector<QByteArray> tokenTexts;    // the text tokens in order, for the repetition check
};

// Decodes one window of audio.
class WindowDecoder {
public:
    virtual ~WindowDecoder() = default;
    // `abort`, when given, may turn true meanwhile: the decoder may then give up (none).
    virtual std::optional<DecodedWindow> decode(const std::vector<float>& samples,
                                                const WhisperDecodingOptions& options,
                                                const std::atomic_bool* abort, QString* error) = 0;
};

// The live loop: captures into a SampleBuffer and, every second of new audio, decodes what is
// not settled yet.
//
// With speech-activity detection the unsettled audio is split into utterances. An utterance
// followed by enough silence (or any utterance at the last pass) is decoded once and its
// segments are confirmed. The utterance still going on is decoded again on every pass; of its
// segments all but the last `requiredSegmentsForConfirmation` are confirmed and the rest are
// the unconfirmed hypothesis. Audio with no speech is settled without decoding. Without
// detection the whole unsettled audio is the utterance going on.
//
// A window whose last `compressionCheckWindow` tokens compress better than the compression-
// ratio threshold is a repetition loop of the decoder; its text is dropped. A stop cuts a pass
// that is decoding short: the last pass decodes that audio anyway, so stop waits for one
// decoding, not two.
class WhisperStreamLoop final : public WhisperLiveTranscriber {
public:
    struct Tuning {
        double stepSeconds = 1.0;            // new audio between passes
        double closingSilenceSeconds = 0.6;  // silence after an utterance that ends it
        double paddingSeconds = 0.2;         // audio kept around an utterance for the decoder
        double leadInSeconds = 0.5;          // silence kept before a possible start of speech
    };

    // `detector` may be null (no detection). Segments in states are in seconds from the start.
    WhisperStreamLoop(std::unique_ptr<WindowDecoder> decoder, std::unique_ptr<SpeechDetector> detector,
                      std::unique_ptr<WhisperAudioSource> source, WhisperLiveOptions options);
    WhisperStreamLoop(std::unique_ptr<WindowDecoder> decoder, std::unique_ptr<SpeechDetector> detector,
                      std::unique_ptr<WhisperAudioSource> source, WhisperLiveOptions options, Tuning tuning);
    ~WhisperStreamLoop() override;

    bool startStreaming(QString* error) override;
    void stopStreaming() override;
    std::vector<float> capturedSamples() const override;

    // The compression ratio of a text as the repetition check computes it (bytes / zlib bytes).
    static double compressionRatio(const QByteArray& text);

private:
    bool pass(bool final, QString* error);
    enum class Decoded { Ok, Failed, Aborted };
    Decoded decodeWindow(std::size_t from, std::size_t to, bool final, std::vector<WhisperSegment>& out,
                         QString* error);
    void publish(WhisperStreamState next);

    std::unique_ptr<WindowDecoder> decoder_;
    std::unique_ptr<SpeechDetector> detector_;
    std::unique_ptr<WhisperAudioSource> source_;
    WhisperLiveOptions options_;
    Tuning tuning_;

    SampleBuffer buffer_;
    std::atomic_bool stopRequested_{false};
    std::mutex runMutex_;  // one startStreaming at a time

    // Touched by the streaming thread only.
    std::size_t settled_ = 0;
    std::size_t lastPassSize_ = 0;
    bool insideSpeech_ = false;  // settled_ ends confirmed words of an utterance still going on
    // The speech found in [from, to) by the last detection: a pass over the same audio (the last
    // pass after a stop cut the one before short) uses it instead of detecting again.
    struct Detection {
        std::size_t from = 0;
        std::size_t to = 0;
        std::vector<SpeechSpan> spans;  // relative to `from`
    };
    std::optional<Detection> detection_;
    WhisperStreamState state_;
};

}  // namespace tv
