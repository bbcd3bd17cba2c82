#pragma once

#include "platform/audio/AudioCapture.h"

#include <QString>

#include <memory>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace tv {

// Turns captured frames of one input format into 16 kHz mono 32-bit float samples: channels are
// averaged, integers scaled to -1...1, and other rates resampled with libsamplerate. One
// converter serves one recording, so the resampler's state carries over from one buffer to the
// next; a frame split across two buffers is joined. Not thread-safe; after the first buffers
// of a size it allocates nothing.
class AudioConverter {
public:
    static constexpr int kTargetRate = 16000;
    static CaptureFormat targetFormat() { return {kTargetRate, 1, SampleFormat::Float32}; }

    // Null with a reason when the format cannot be converted.
    static std::unique_ptr<AudioConverter> create(const CaptureFormat& input, QString* error);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    const CaptureFormat& inputFormat() const { return input_; }

    // Replaces `out` with the samples converted from `byteCount` bytes of interleaved frames
    // (possibly none while the resampler fills). False with a reason on a resampler failure.
    bool convert(const char* data, qsizetype byteCount, std::vector<float>& out, QString* error);

private:
    AudioConverter(const CaptureFormat& input, SRC_STATE* resampler);
    void appendMono(const char* frames, qsizetype frameCount);

    CaptureFormat input_;
    SRC_STATE* resampler_;  // null when the input is already at the target rate
    double ratio_;
    std::vector<char> partialFrame_;
    std::vector<float> mono_;
};

}  // namespace tv
