// The real whisper.cpp on the vocabulary-only models: loading, the mel/encoder/decoder path and the
// segment results. The models have no weights, so their text means nothing and is not checked.
#include "engines/EngineTestUtil.h"
#include "platform/whisper/WavAudio.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <ostream>

namespace tv::test {
namespace {

struct ModelCase {
    const char* fixture;
    const char* language;  // "auto" runs language detection first
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.fixture << " (" << c.language << ")"; }

class WhisperSmoke : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WhisperSmoke, TranscribesJfkWithSaneSegments) {
    TV_REQUIRE_FIXTURE(modelPath, GetParam().fixture);
    TV_REQUIRE_FIXTURE(wavPath, "jfk.wav");
    QString error;
    const auto audio = WavAudio::readMono16k(wavPath, &error);
    ASSERT_TRUE(audio) << qPrintable(error);

    const WhisperPtr ctx = loadWhisper(modelPath);
    ASSERT_TRUE(ctx) << "whisper refused " << qPrintable(modelPath);

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = engineThreads();
    params.language = GetParam().language;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    params.temperature_inc = 0.0f;  // no fallback reruns: an empty model would trip every one

    ASSERT_EQ(whisper_full(ctx.get(), params, audio->data(), static_cast<int>(audio->size())),
              0);

    const int n = whisper_full_n_segments(ctx.get());
    EXPECT_GE(n, 0);
    for (int i = 0; i < n; ++i) {
        const int64_t t0 = whisper_full_get_segment_t0(ctx.get(), i);
        const int64_t t1 = whisper_full_get_segment_t1(ctx.get(), i);
        EXPECT_GE(t0, 0) << "segment " << i;
        EXPECT_LE(t0, t1) << "segment " << i;
        EXPECT_NE(whisper_full_get_segment_text(ctx.get(), i), nullptr) << "segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(VocabularyOnlyModels, WhisperSmoke,
                         ::testing::Values(ModelCase{"for-tests-ggml-tiny.en.bin", "en"},
                                           ModelCase{"for-tests-ggml-tiny.bin", "auto"}),
                         [](const auto& info) { return info.index == 0 ? "English" : "Multilingual"; });

}  // namespace
}  // namespace tv::test
