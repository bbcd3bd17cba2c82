// The real Silero VAD (whisper.cpp's port, real weights) over jfk.wav.
#include "engines/EngineTestUtil.h"
#include "platform/whisper/WavAudio.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <utility>
#include <vector>

namespace tv::test {
namespace {

// Speech segments in seconds, in the order the VAD gives them.
std::vector<std::pair<double, double>> speechSegments(whisper_vad_context* vad,
                                                      const std::vector<float>& samples) {
    std::vector<std::pair<double, double>> out;
    whisper_vad_segments* segments = whisper_vad_segments_from_samples(
        vad, whisper_vad_default_params(), samples.data(), static_cast<int>(samples.size()));
    EXPECT_NE(segments, nullptr);
    if (!segments) return out;
    for (int i = 0; i < whisper_vad_segments_n_segments(segments); ++i)  // centiseconds
        out.emplace_back(whisper_vad_segments_get_segment_t0(segments, i) / 100.0,
                         whisper_vad_segments_get_segment_t1(segments, i) / 100.0);
    whisper_vad_free_segments(segments);
    return out;
}

TEST(VadSmoke, FindsOrderedSpeechSegmentsInJfk) {
    TV_REQUIRE_FIXTURE(modelPath, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(wavPath, "jfk.wav");
    QString error;
    const auto audio = WavAudio::readMono16k(wavPath, &error);
    ASSERT_TRUE(audio) << qPrintable(error);
    const VadPtr vad = loadVad(modelPath);
    ASSERT_TRUE(vad);

    const auto segments = speechSegments(vad.get(), *audio);
    ASSERT_GE(segments.size(), 3u);
    EXPECT_LT(segments.front().first, 1.0);
    // The VAD works in 512-sample windows, so the last one may reach past the clip by less than one.
    const double end = double(audio->size()) / 16000.0 + 512.0 / 16000.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto [t0, t1] = segments[i];
        EXPECT_GE(t0, 0.0) << "segment " << i;
        EXPECT_LT(t0, t1) << "segment " << i;
        EXPECT_LE(t1, end) << "segment " << i;
        if (i > 0) {
            EXPECT_LE(segments[i - 1].second, t0) << "segment " << i << " overlaps the one before";
        }
    }
}

TEST(VadSmoke, SilenceHasNoSpeech) {
    TV_REQUIRE_FIXTURE(modelPath, "for-tests-silero-v6.2.0-ggml.bin");
    const VadPtr vad = loadVad(modelPath);
    ASSERT_TRUE(vad);
    EXPECT_TRUE(speechSegments(vad.get(), std::vector<float>(2 * 16000, 0.0f)).empty());
}

}  // namespace
}  // namespace tv::test
