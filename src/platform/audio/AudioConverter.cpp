/*
 * Turns raw capture buffers into mono float samples at the target rate. Each buffer passes through
 * two stages: appendMono() scales and averages whole frames into mono_, then the resampler, if
 * there is one, writes them to the caller's vector. Between calls the converter keeps the bytes of
 * a cut frame and the resampler's filter state, so buffers must come in recording order. A null
 * resampler means that the input already has the target rate.
 */
#include "platform/audio/AudioConverter.h"

#include <samplerate.h>

#include <cstdint>
#include <cstring>

namespace tv {
namespace {

// Good enough for speech recognition and cheap at one channel.
constexpr int kResamplerQuality = SRC_SINC_MEDIUM_QUALITY;
// Extra room in the output beyond rate ratio × input frames.
constexpr long kOutputSlackFrames = 1024;

// Copied bytewise because a sample in a byte buffer need not be aligned for T.
template <typename T>
T load(const char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Unsigned bytes have their silence at 128: 0 gives -1.0, 128 gives 0.0 and 192 gives 0.5. The
// signed formats are divided by the size of their lowest value, so -32768 gives exactly -1.0 and
// 32767 stays just below 1.0.
float sampleAt(const char* p, SampleFormat format) {
    switch (format) {
        case SampleFormat::UInt8:
            return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
        case SampleFormat::Int16:
            return static_cast<float>(load<std::int16_t>(p)) / 32768.0f;
        case SampleFormat::Int32:
            return static_cast<float>(static_cast<double>(load<std::int32_t>(p)) / 2147483648.0);
        case SampleFormat::Float32:
            return load<float>(p);
    }
    return 0.0f;
}

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(const CaptureFormat& input, QString* error) {
    // A frame size of zero must not get past here, since convert() divides by it.
    if (!input.isValid() || input.bytesPerSample() == 0) {
        if (error) *error = QStringLiteral("unsupported input format (%1)").arg(input.describe());
        return nullptr;
    }
    SRC_STATE* resampler = nullptr;
    if (input.sampleRate != kTargetRate) {
        const double ratio = double(kTargetRate) / input.sampleRate;
        if (!src_is_valid_ratio(ratio)) {
            if (error) *error = QStringLiteral("unsupported sample rate %1 Hz").arg(input.sampleRate);
            return nullptr;
        }
        int status = 0;
        // One channel is enough because the averaging comes before the resampling.
        resampler = src_new(kResamplerQuality, 1, &status);
        if (!resampler) {
            if (error) *error = QString::fromUtf8(src_strerror(status));
            return nullptr;
        }
    }
    return std::unique_ptr<AudioConverter>(new AudioConverter(input, resampler));
}

AudioConverter::AudioConverter(const CaptureFormat& input, SRC_STATE* resampler)
    : input_(input), resampler_(resampler), ratio_(double(kTargetRate) / input.sampleRate) {}

AudioConverter::~AudioConverter() {
    if (resampler_) src_delete(resampler_);
}

// Adds behind what mono_ already holds, so that a joined frame stays ahead of the rest of its
// buffer. For stereo Int16, samples 16384 and 0 become 0.5 and 0.0 and are stored as 0.25.
void AudioConverter::appendMono(const char* frames, qsizetype frameCount) {
    const int channels = input_.channelCount;
    const int sampleBytes = input_.bytesPerSample();
    const qsizetype start = static_cast<qsizetype>(mono_.size());
    mono_.resize(static_cast<size_t>(start + frameCount));
    for (qsizetype f = 0; f < frameCount; ++f) {
        const char* frame = frames + f * input_.bytesPerFrame();
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += sampleAt(frame + c * sampleBytes, input_.sampleFormat);
        mono_[static_cast<size_t>(start + f)] = sum / static_cast<float>(channels);
    }
}

bool AudioConverter::convert(const char* data, qsizetype byteCount, std::vector<float>& out, QString* error) {
    out.clear();
    mono_.clear();
    const qsizetype frameBytes = input_.bytesPerFrame();

    // Finish a frame that the previous buffer cut.
    if (!partialFrame_.empty()) {
        // With 4-byte frames, 3 kept bytes and a new buffer of 10, one byte completes the frame,
        // the next 8 make two frames, and the last one is kept for the following call.
        const qsizetype missing = frameBytes - static_cast<qsizetype>(partialFrame_.size());
        const qsizetype taken = qMin(missing, byteCount);
        partialFrame_.insert(partialFrame_.end(), data, data + taken);
        data += taken;
        byteCount -= taken;
        // The buffer was too short to complete the frame. That is no failure: the bytes are kept
        // and the output stays empty.
        if (static_cast<qsizetype>(partialFrame_.size()) < frameBytes) return true;
        appendMono(partialFrame_.data(), 1);
        partialFrame_.clear();
    }
    const qsizetype frames = byteCount / frameBytes;
    appendMono(data, frames);
    const qsizetype rest = byteCount - frames * frameBytes;
    if (rest > 0) partialFrame_.assign(data + frames * frameBytes, data + byteCount);

    if (!resampler_) {
        // Swapping avoids a copy and leaves the caller's old storage in mono_ for the next buffer.
        out.swap(mono_);
        return true;
    }
    if (mono_.empty()) return true;

    const long inputFrames = static_cast<long>(mono_.size());
    // From 32000 Hz, 640 input frames give 320 expected samples plus 1024 of slack, so 1344
    // places.
    out.resize(static_cast<size_t>(static_cast<long>(ratio_ * inputFrames) + kOutputSlackFrames));
    long consumed = 0;
    long produced = 0;
    while (consumed < inputFrames) {
        if (produced == static_cast<long>(out.size())) out.resize(out.size() * 2);
        SRC_DATA job{};
        job.data_in = mono_.data() + consumed;
        job.input_frames = inputFrames - consumed;
        job.data_out = out.data() + produced;
        job.output_frames = static_cast<long>(out.size()) - produced;
        // The recording may go on, so the filter keeps its tail and joins it to the next buffer
        // without a gap.
        job.end_of_input = 0;
        job.src_ratio = ratio_;
        if (const int status = src_process(resampler_, &job); status != 0) {
            out.clear();
            if (error) *error = QString::fromUtf8(src_strerror(status));
            return false;
        }
        consumed += job.input_frames_used;
        produced += job.output_frames_gen;
        // Without progress on either side another round would be the same, and the loop would not
        // end.
        if (job.input_frames_used == 0 && job.output_frames_gen == 0) break;
    }
    out.resize(static_cast<size_t>(produced));
    return true;
}

}  // namespace tv
