// The real whisper.cpp on the vocabulary-only models: loading, the tokenizer and the
// mel/encoder/decoder path. The models have no weights, so they decode to nothing; a generated
// model with random weights shows that the decoding itself runs.
#include "engines/EngineTestUtil.h"
#include "platform/whisper/WavAudio.h"
#include "support/Fixtures.h"
#include "support/TinyWhisper.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <whisper.h>

#include <ostream>
#include <string>
#include <vector>

namespace tv::test {
namespace {

struct ModelCase {
    const char* fixture;
    const char* language;  // "auto" runs language detection first
    int vocabulary;        // tokens, the special ones included
    whisper_token endOfText;
    std::vector<whisper_token> helloWorld;  // " Hello world."
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.fixture << " (" << c.language << ")"; }

class WhisperSmoke : public ::testing::TestWithParam<ModelCase> {};

// The vocabulary is the real one: a known text splits into the model's own tokens, which spell it
// out again.
TEST_P(WhisperSmoke, TokenizesAKnownTextIntoTheModelsTokens) {
    TV_REQUIRE_FIXTURE(modelPath, GetParam().fixture);
    const WhisperPtr ctx = loadWhisper(modelPath);
    ASSERT_TRUE(ctx) << "whisper refused " << qPrintable(modelPath);
    EXPECT_EQ(whisper_n_vocab(ctx.get()), GetParam().vocabulary);
    EXPECT_EQ(whisper_token_eot(ctx.get()), GetParam().endOfText);

    const char* text = " Hello world.";
    std::vector<whisper_token> tokens(16);
    const int n = whisper_tokenize(ctx.get(), text, tokens.data(), int(tokens.size()));
    ASSERT_GE(n, 0);
    tokens.resize(std::size_t(n));
    EXPECT_EQ(tokens, GetParam().helloWorld);
    std::string spelled;
    for (const whisper_token t : tokens) spelled += whisper_token_to_str(ctx.get(), t);
    EXPECT_EQ(spelled, text);
}

// The mel, encoder and decoder path (language detection first for "auto") runs over the whole
// recording; a model without weights has nothing to say, and says nothing. The generated model
// below shows real decoding.
TEST_P(WhisperSmoke, AnEmptyModelRunsTheWholeRecordingAndSaysNothing) {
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
    EXPECT_EQ(whisper_full_n_segments(ctx.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(VocabularyOnlyModels, WhisperSmoke,
                         ::testing::Values(ModelCase{"for-tests-ggml-tiny.en.bin", "en", 51864, 50256, {18435, 995, 13}},
                                           ModelCase{"for-tests-ggml-tiny.bin", "auto", 51865, 50257, {2425, 1002, 13}}),
                         [](const auto& info) { return info.index == 0 ? "English" : "Multilingual"; });

// The generated model's text is noise, but it is real decoding: the tokens end on the end token
// well before the window's bound, the same each time, and follow the weights.
TEST(RandomWeightWhisper, DecodesJfkToTokensThatEndAndRepeat) {
    TV_REQUIRE_FIXTURE(vocabulary, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(wavPath, "jfk.wav");
    QString error;
    const auto audio = WavAudio::readMono16k(wavPath, &error);
    ASSERT_TRUE(audio) << qPrintable(error);
    const QTemporaryDir dir;

    const auto decode = [&](std::uint32_t seed) -> std::vector<whisper_token> {
        const QString path = dir.filePath(QStringLiteral("random-%1.bin").arg(seed));
        TinyWhisperOptions options;
        options.seed = seed;
        QString why;
        if (!writeTinyWhisperModel(path, vocabulary, options, &why)) {
            ADD_FAILURE() << qPrintable(why);
            return {};
        }
        const WhisperPtr ctx = loadWhisper(path);  // refused unless every tensor is there
        if (!ctx) {
            ADD_FAILURE() << "whisper refused " << qPrintable(path);
            return {};
        }
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = 1;  // the model is small; a spinning thread team on a busy host is not
        params.no_timestamps = true;
        params.print_progress = false;
        params.temperature_inc = 0.0f;
        if (whisper_full(ctx.get(), params, audio->data(), static_cast<int>(audio->size())) != 0) {
            ADD_FAILURE() << "whisper_full failed";
            return {};
        }
        std::vector<whisper_token> tokens;
        for (int i = 0; i < whisper_full_n_segments(ctx.get()); ++i)
            for (int t = 0; t < whisper_full_n_tokens(ctx.get(), i); ++t)
                tokens.push_back(whisper_full_get_token_id(ctx.get(), i, t));
        if (!tokens.empty() && tokens.back() != whisper_token_eot(ctx.get())) ADD_FAILURE() << "no end token";
        return tokens;
    };
    const auto first = decode(TinyWhisperOptions{}.seed);
    ASSERT_GE(first.size(), 4u) << "a few words and the end";
    EXPECT_LT(first.size(), std::size_t(TinyWhisper::kTextContext / 2 - 4)) << "ended at the bound";
    EXPECT_EQ(decode(TinyWhisperOptions{}.seed), first);
    EXPECT_NE(decode(TinyWhisperOptions{}.seed + 1), first);
}

TEST(RandomWeightWhisper, RefusesAVocabularySourceThatIsNoModel) {
    TV_REQUIRE_FIXTURE(wavPath, "jfk.wav");
    const QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("m.bin"));
    QString why;
    EXPECT_FALSE(writeTinyWhisperModel(out, wavPath, {}, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("not a whisper.cpp model"))) << qPrintable(why);
    EXPECT_FALSE(writeTinyWhisperModel(out, dir.filePath(QStringLiteral("none")), {}, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("cannot read"))) << qPrintable(why);
}

}  // namespace
}  // namespace tv::test
