#include "platform/audio/AudioConverter.h"

#include "support/FakeAudioCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tv {
namespace {

using test::makeTone;

std::vector<float> convertInChunks(AudioConverter& converter, const QByteArray& input, qsizetype chunkBytes) {
    std::vector<float> all, part;
    for (qsizetype at = 0; at < input.size(); at += chunkBytes) {
        QString error;
        EXPECT_TRUE(
            converter.convert(input.constData() + at, qMin(chunkBytes, input.size() - at), part, &error))
            << qPrintable(error);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Frequency from rising zero crossings and peak amplitude from the RMS, over the steady middle.
struct ToneEstimate {
    double frequency;
    double amplitude;
};

ToneEstimate estimate(const std::vector<float>& samples, int rate) {
    const size_t from = samples.size() / 10, to = samples.size() - samples.size() / 10;
    int crossings = 0;
    size_t first = 0, last = 0;
    double sumSquares = 0;
    for (size_t i = from; i < to; ++i) {
        sumSquares += double(samples[i]) * samples[i];
        if (i > from && samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    const double periods = crossings - 1;
    return {periods * rate / double(last - first),
            std::sqrt(sumSquares / double(to - from)) * std::sqrt(2.0)};
}

struct ToneCase {
    const char* name;
    CaptureFormat format;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class AudioConverterToneTest : public ::testing::TestWithParam<ToneCase> {};

// One second of a 1 kHz tone at half scale, fed in tap-sized buffers, comes out as one second of
// the same tone at 16 kHz: rate, channels and sample type are all handled.
TEST_P(AudioConverterToneTest, KeepsFrequencyAndAmplitude) {
    const CaptureFormat format = GetParam().format;
    QString error;
    auto converter = AudioConverter::create(format, &error);
    ASSERT_TRUE(converter) << qPrintable(error);

    const QByteArray input = makeTone(format, 1000.0, 0.5, format.sampleRate);
    const std::vector<float> out = convertInChunks(*converter, input, 4096 * format.bytesPerFrame());

    // The resampler holds back a few milliseconds until the input ends.
    EXPECT_NEAR(double(out.size()), 16000.0, 160.0);
    const ToneEstimate tone = estimate(out, 16000);
    EXPECT_NEAR(tone.frequency, 1000.0, 2.0);
    EXPECT_NEAR(tone.amplitude, 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioConverterToneTest,
                         ::testing::Values(ToneCase{"Float48kStereo", {48000, 2, SampleFormat::Float32}},
                                           ToneCase{"Int16At44k1Mono", {44100, 1, SampleFormat::Int16}},
                                           ToneCase{"Int32At16kStereo", {16000, 2, SampleFormat::Int32}},
                                           ToneCase{"UInt8At8kMono", {8000, 1, SampleFormat::UInt8}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioConverterTest, TargetFormatPassesThroughUnchanged) {
    const CaptureFormat format = AudioConverter::targetFormat();
    auto converter = AudioConverter::create(format, nullptr);
    ASSERT_TRUE(converter);
    const QByteArray input = makeTone(format, 440.0, 0.3, 5000);
    const std::vector<float> out = convertInChunks(*converter, input, input.size());
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_EQ(std::memcmp(out.data(), input.constData(), size_t(input.size())), 0);
}

// The server may cut buffers anywhere; a frame split between two buffers must be joined, not
// dropped or shifted.
TEST(AudioConverterTest, JoinsFramesSplitAcrossBuffers) {
    const CaptureFormat format{16000, 2, SampleFormat::Int16};
    const QByteArray input = makeTone(format, 700.0, 0.8, 3001);
    auto whole = AudioConverter::create(format, nullptr);
    auto split = AudioConverter::create(format, nullptr);
    ASSERT_TRUE(whole && split);
    EXPECT_EQ(convertInChunks(*split, input, 333), convertInChunks(*whole, input, input.size()));
}

TEST(AudioConverterTest, RefusesAFormatWithoutRateOrChannels) {
    for (const CaptureFormat& format :
         {CaptureFormat{0, 1, SampleFormat::Float32}, CaptureFormat{48000, 0, SampleFormat::Int16}}) {
        QString error;
        EXPECT_FALSE(AudioConverter::create(format, &error)) << qPrintable(format.describe());
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
}  // namespace tv
