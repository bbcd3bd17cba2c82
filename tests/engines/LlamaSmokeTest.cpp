// The real llama.cpp runtime on a generated tiny model: loading, the SentencePiece tokenizer with
// byte fallback, the chat template and greedy generation. The weights are random, so the generated
// text means nothing, but which tokens it takes follows from them.
#include "engines/EngineTestUtil.h"
#include "support/TinyGguf.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {
namespace {

// The buffer has one slot per byte plus 8 spare for added tokens: "hello world" gets 19 slots,
// fills 2 and is cut to 2. llama_tokenize returns a negative number when the buffer is too small;
// that fails the expectation, and the max() turns it into an empty result instead of a huge
// resize.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool addSpecial,
                                  bool parseSpecial) {
    std::vector<llama_token> tokens(text.size() + 8);
    const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                                 static_cast<int32_t>(tokens.size()), addSpecial, parseSpecial);
    EXPECT_GE(n, 0) << "tokenize failed for: " << text;
    tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
    return tokens;
}

std::string detokenize(const llama_vocab* vocab, const std::vector<llama_token>& tokens) {
    // A guess of 16 bytes per token plus 16, so two tokens get 48 bytes. Too small a buffer gives
    // a negative count, which fails the test and returns empty text.
    std::string text(tokens.size() * 16 + 16, '\0');
    const int n = llama_detokenize(vocab, tokens.data(), static_cast<int32_t>(tokens.size()), text.data(),
                                   static_cast<int32_t>(text.size()), false, false);
    EXPECT_GE(n, 0);
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return text;
}

// The return value is the length the whole prompt needs, even when the buffer was too short. A
// prompt over 1024 bytes is therefore rendered a second time into a buffer of exactly that length.
// The `true` argument opens an assistant turn at the end, ready for generation.
std::string applyTemplate(const char* tmpl, const std::vector<llama_chat_message>& messages) {
    std::string out(1024, '\0');
    int n = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, out.data(),
                                      static_cast<int32_t>(out.size()));
    if (n > static_cast<int>(out.size())) {
        out.resize(static_cast<std::size_t>(n));
        n = llama_chat_apply_template(tmpl, messages.data(), messages.size(), true, out.data(), n);
    }
    EXPECT_GE(n, 0) << "template not recognised";
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// An unreadable file gives an empty array, the same as an empty file, so callers comparing two
// results must first check that one is not empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One generated model serves the whole suite, since writing and loading it for each test would be
// repeated work. Tests must leave it unchanged and keep their own state in contexts they create.
class LlamaSmoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        QString error;
        ASSERT_TRUE(writeTinyLlamaGguf(dir_->filePath(QStringLiteral("tiny.gguf")), {}, &error))
            << qPrintable(error);
        // The static member is a raw pointer, so ownership leaves the smart pointer here and is
        // taken back in TearDownTestSuite. If writing the file failed, the assertion above has
        // already returned and model_ stays null, which SetUp reports.
        model_ = loadLlama(dir_->filePath(QStringLiteral("tiny.gguf"))).release();
    }
    static void TearDownTestSuite() {
        // The temporary owner frees the model at the end of this statement, before the directory
        // holding its file is removed. The exchange leaves null behind, so nothing keeps a
        // dangling pointer.
        LlamaModelPtr(std::exchange(model_, nullptr));
        delete std::exchange(dir_, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(model_, nullptr) << "llama.cpp refused the generated model";
        vocab_ = llama_model_get_vocab(model_);
    }

    static QTemporaryDir* dir_;
    static llama_model* model_;
    // Borrowed from the model, which owns it; it is not freed here and is valid only while model_
    // lives.
    const llama_vocab* vocab_ = nullptr;
};
QTemporaryDir* LlamaSmoke::dir_ = nullptr;
llama_model* LlamaSmoke::model_ = nullptr;

TEST_F(LlamaSmoke, TokenizerRoundTripsTextIncludingByteFallback) {
    struct Case {
        std::string text;
        int tokens;  // expected count, or -1 when only the round trip matters
        bool needsBytes;
    };
    const std::vector<Case> cases = {
        {"hello world", 2, false},                   // whole-word pieces
        {"Send the Email, please!", -1, false},      // letters where no piece covers a word
        {"caf\u00e9 au lait \U0001F642", -1, true},  // é and the emoji exist only as bytes
        {"  two leading spaces\nand a newline", -1, true},
    };
    // Byte tokens take 256 consecutive ids, one per byte value, starting at kFirstByteId.
    const auto isByte = [](llama_token t) {
        return t >= TinyLlama::kFirstByteId && t < TinyLlama::kFirstByteId + 256;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No special tokens are added here: a leading BOS would change the count expected of
        // "hello world" from 2 to 3.
        const std::vector<llama_token> tokens = tokenize(vocab_, c.text, false, false);
        EXPECT_EQ(detokenize(vocab_, tokens), c.text);
        if (c.tokens >= 0) {
            EXPECT_EQ(static_cast<int>(tokens.size()), c.tokens);
        }
        // Checked in both directions: text the pieces can spell must not fall back to bytes, and
        // text they cannot spell must.
        EXPECT_EQ(std::any_of(tokens.begin(), tokens.end(), isByte), c.needsBytes);
    }
    const std::vector<llama_token> withBos = tokenize(vocab_, "hello", true, false);
    ASSERT_FALSE(withBos.empty());
    EXPECT_EQ(withBos.front(), TinyLlama::kBosId);
}

TEST_F(LlamaSmoke, ChatTemplateRendersChatMlWithControlTokens) {
    // A null name asks for the model's default template.
    const char* tmpl = llama_model_chat_template(model_, nullptr);
    ASSERT_NE(tmpl, nullptr);
    EXPECT_STREQ(tmpl, kTinyChatMlTemplate);

    const std::string prompt =
        applyTemplate(tmpl, {{"system", "You fix transcripts."}, {"user", "hello world"}});
    EXPECT_EQ(prompt,
              "<|im_start|>system\nYou fix transcripts.<|im_end|>\n"
              "<|im_start|>user\nhello world<|im_end|>\n"
              "<|im_start|>assistant\n");

    // The markers must be single control tokens, or the model would see them as plain text.
    const std::vector<llama_token> tokens = tokenize(vocab_, prompt, true, true);
    // Three starts but two ends, because the assistant turn is opened and left for the model to
    // finish.
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), TinyLlama::kImStartId), 3);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), TinyLlama::kImEndId), 2);
    // The end marker must also count as end of generation, or a caller that stops on such tokens
    // would run past the end of the answer.
    EXPECT_TRUE(llama_vocab_is_eog(vocab_, TinyLlama::kImEndId));
}

// Greedy generation follows the weights: each token is the one the model scores highest after
// the prompt and what came before, and a fresh context gives the same tokens again.
TEST_F(LlamaSmoke, GreedyGenerationTakesTheBestScoredTokenEveryTime) {
    const std::string prompt = applyTemplate(llama_model_chat_template(model_, nullptr),
                                             {{"system", "Fix it."}, {"user", "hello world"}});
    const int vocabSize = llama_vocab_n_tokens(vocab_);
    // Each call builds its own context and sampler, so no cached tokens from an earlier run can
    // influence the next one.
    const auto generate = [&]() -> std::vector<llama_token> {
        llama_context_params cparams = llama_context_default_params();
        cparams.n_ctx = TinyLlama::kContextLength;
        // A batch as large as the context lets the whole prompt go through a single llama_decode
        // call, which accepts no more than n_batch tokens.
        cparams.n_batch = TinyLlama::kContextLength;
        cparams.n_threads = engineThreads();
        cparams.n_threads_batch = engineThreads();
        cparams.no_perf = true;
        const LlamaContextPtr ctx(llama_init_from_model(model_, cparams));
        if (!ctx) {
            ADD_FAILURE() << "no context";
            return {};
        }
        llama_sampler_chain_params sparams = llama_sampler_chain_default_params();
        sparams.no_perf = true;
        const SamplerPtr sampler(llama_sampler_chain_init(sparams));
        // The chain takes ownership of the greedy sampler and frees it with itself, so it needs no
        // smart pointer of its own.
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

        // Not const, because llama_batch_get_one takes a mutable pointer. The batch refers to this
        // array without copying it, so the vector must outlive the decode.
        std::vector<llama_token> tokens = tokenize(vocab_, prompt, true, true);
        if (tokens.empty() ||
            llama_decode(ctx.get(), llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()))) != 0) {
            ADD_FAILURE() << "the prompt was not decoded";
            return {};
        }
        std::vector<llama_token> generated;
        // Eight tokens are taken even if one of them is an end token, so the length does not
        // depend on what the random weights favour.
        for (int i = 0; i < 8; ++i) {
            // Index -1 means the last position that produced scores. The pointer refers to the
            // context's own buffer, which the next decode overwrites, so the best token is worked
            // out before that.
            const float* logits = llama_get_logits_ith(ctx.get(), -1);
            const llama_token best = static_cast<llama_token>(std::max_element(logits, logits + vocabSize) - logits);
            llama_token next = llama_sampler_sample(sampler.get(), ctx.get(), -1);
            EXPECT_EQ(next, best) << "at token " << i;
            generated.push_back(next);
            // Feeds the chosen token back so that the next scores depend on it; the context
            // continues from the position after the last one.
            if (llama_decode(ctx.get(), llama_batch_get_one(&next, 1)) != 0) {
                ADD_FAILURE() << "at token " << i;
                break;
            }
        }
        return generated;
    };
    const std::vector<llama_token> first = generate();
    // Also keeps the comparison below from passing on two empty runs.
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(generate(), first);
}

TEST(TinyLlamaGguf, OptionsShapeTheModel) {
    QTemporaryDir dir;
    TinyLlamaOptions options;
    options.layers = 2;
    // An empty template is expected to read back as no template at all, a null pointer rather than
    // an empty string.
    options.chatTemplate.clear();
    // The added word must become a single piece, which the token count of 1 at the end confirms.
    options.words << QStringLiteral("Talvaron");
    const QString path = dir.filePath(QStringLiteral("two-layers.gguf"));
    ASSERT_TRUE(writeTinyLlamaGguf(path, options));

    const LlamaModelPtr model = loadLlama(path);
    ASSERT_TRUE(model);
    EXPECT_EQ(llama_model_n_layer(model.get()), 2);
    EXPECT_EQ(llama_model_chat_template(model.get(), nullptr), nullptr);
    EXPECT_EQ(tokenize(llama_model_get_vocab(model.get()), "Talvaron", false, false).size(), 1u);
}

TEST(TinyLlamaGguf, SameOptionsGiveSameBytes) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, std::uint32_t seed) {
        TinyLlamaOptions options;
        options.seed = seed;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeTinyLlamaGguf(path, options));
        return readAll(path);
    };
    const QByteArray first = write(QStringLiteral("a.gguf"), 7);
    // Two failed reads would both be empty and compare equal, so this has to come first.
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(write(QStringLiteral("b.gguf"), 7), first);
    // A different seed must change the file, which shows that the seed is really used.
    EXPECT_NE(write(QStringLiteral("c.gguf"), 8), first);
}

TEST(TinyLlamaGguf, ReportsWhyItCannotWrite) {
    QTemporaryDir dir;
    QString error;
    // The parent folder does not exist, so opening the file must fail, and the error must name the
    // path.
    EXPECT_FALSE(writeTinyLlamaGguf(dir.filePath(QStringLiteral("missing/dir/m.gguf")), {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/dir"))) << qPrintable(error);

    TinyLlamaOptions noLayers;
    noLayers.layers = 0;
    EXPECT_FALSE(writeTinyLlamaGguf(dir.filePath(QStringLiteral("m.gguf")), noLayers, &error));
    // Refused options must leave no file behind, not even a partial one.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("m.gguf"))));
}

}  // namespace
}  // namespace tv::test
