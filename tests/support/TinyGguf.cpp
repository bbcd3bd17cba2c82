#include "support/TinyGguf.h"

#include <ggml.h>
#include <gguf.h>

#include <QFile>
#include <QSet>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tv::test {

namespace {

const QString kSpace = QStringLiteral("\u2581");  // SentencePiece's visible space

enum TokenType : std::int32_t { Normal = 1, Unknown = 2, Control = 3, Byte = 6 };

struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<std::int32_t> types;
    QSet<QString> seen;

    bool add(const QString& text, float score, TokenType type) {
        if (text.isEmpty() || seen.contains(text)) return false;  // the loader aborts on duplicates
        seen.insert(text);
        tokens.push_back(text.toStdString());
        scores.push_back(score);
        types.push_back(type);
        return true;
    }
};

Vocabulary buildVocabulary(const QStringList& words) {
    Vocabulary v;
    v.add(QStringLiteral("<unk>"), 0.0f, Unknown);
    v.add(QStringLiteral("<s>"), 0.0f, Control);
    v.add(QStringLiteral("</s>"), 0.0f, Control);
    for (int b = 0; b < 256; ++b)
        v.add(QStringLiteral("<0x%1>").arg(
                  QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'))),
              0.0f, Byte);
    v.add(QStringLiteral("<|im_start|>"), 0.0f, Control);
    v.add(QStringLiteral("<|im_end|>"), 0.0f, Control);

    // Pieces in SentencePiece order: earlier means more frequent, so a higher score.
    float score = -1.0f;
    const auto piece = [&](const QString& text) {
        if (v.add(text, score, Normal)) score -= 1.0f;
    };
    piece(kSpace);
    const QString singles =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?;:'\"()-");
    for (const QChar c : singles) piece(QString(c));
    for (const QChar c : singles)
        if (c.isLetter()) piece(kSpace + c);
    for (const QString& word : words) {
        // Every prefix, so each bigram merge on the way to the whole word finds a piece.
        const QString w = QString(word).replace(QLatin1Char(' '), kSpace);
        for (qsizetype i = 0; i < w.size(); ++i)
            if (!w.at(i).isHighSurrogate()) piece(kSpace + w.left(i + 1));
    }
    return v;
}

struct GgufDeleter {
    void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlDeleter {
    void operator()(ggml_context* c) const { ggml_free(c); }
};

}  // namespace

QStringList tinyLlamaDefaultWords() {
    return QStringLiteral(
               "the be to of and a in that have I it for not on with he as you do at this but his by from "
               "they we say her she or an will my one all would there their what so up out if about who "
               "get which go me when make can like time no just him know take people into year your good "
               "some could them see other than then now look only come its over think also back after use "
               "two how our work first well way even new want because any these give day most us is are "
               "was were has had been am said hello world please thanks meeting email today tomorrow "
               "send message note text write ask country fellow Americans")
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool writeTinyLlamaGguf(const QString& path, const TinyLlamaOptions& options, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (options.layers < 1) return fail(QStringLiteral("a model needs at least one layer"));
    if (options.embedding < TinyLlama::kHeads || options.embedding % TinyLlama::kHeads != 0)
        return fail(QStringLiteral("the embedding must be a multiple of the head count"));

    using T = TinyLlama;
    const Vocabulary vocab = buildVocabulary(options.words);
    const std::int64_t nVocab = static_cast<std::int64_t>(vocab.tokens.size());
    const std::int64_t embedding = options.embedding;
    const std::int64_t feedForward = options.feedForward;
    const std::int64_t headDim = embedding / T::kHeads;
    const std::int64_t kvDim = headDim * T::kKvHeads;

    std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_empty());
    gguf_context* g = gguf.get();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "talvaron-tiny-test");
    gguf_set_val_u32(g, "llama.context_length", static_cast<std::uint32_t>(options.contextLength));
    gguf_set_val_u32(g, "llama.embedding_length", static_cast<std::uint32_t>(embedding));
    gguf_set_val_u32(g, "llama.block_count", static_cast<std::uint32_t>(options.layers));
    gguf_set_val_u32(g, "llama.feed_forward_length", static_cast<std::uint32_t>(feedForward));
    gguf_set_val_u32(g, "llama.attention.head_count", T::kHeads);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", T::kKvHeads);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(g, "llama.rope.dimension_count", static_cast<std::uint32_t>(headDim));
    gguf_set_val_f32(g, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_u32(g, "llama.vocab_size", static_cast<std::uint32_t>(nVocab));

    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    std::vector<const char*> tokenTexts;
    tokenTexts.reserve(vocab.tokens.size());
    for (const std::string& t : vocab.tokens) tokenTexts.push_back(t.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokenTexts.data(), tokenTexts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                      vocab.scores.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(),
                      vocab.types.size());
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", T::kBosId);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", T::kEosId);
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", T::kUnkId);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);
    if (!options.chatTemplate.isEmpty())
        gguf_set_val_str(g, "tokenizer.chat_template", options.chatTemplate.toStdString().c_str());

    struct Shape {
        std::string name;
        std::int64_t ne0, ne1;  // ne1 == 0: a vector
        bool norm;
    };
    std::vector<Shape> shapes = {{"token_embd.weight", embedding, nVocab, false}};
    for (int i = 0; i < options.layers; ++i) {
        const std::string blk = "blk." + std::to_string(i) + ".";
        shapes.push_back({blk + "attn_norm.weight", embedding, 0, true});
        shapes.push_back({blk + "attn_q.weight", embedding, headDim * T::kHeads, false});
        shapes.push_back({blk + "attn_k.weight", embedding, kvDim, false});
        shapes.push_back({blk + "attn_v.weight", embedding, kvDim, false});
        shapes.push_back({blk + "attn_output.weight", headDim * T::kHeads, embedding, false});
        shapes.push_back({blk + "ffn_norm.weight", embedding, 0, true});
        shapes.push_back({blk + "ffn_gate.weight", embedding, feedForward, false});
        shapes.push_back({blk + "ffn_down.weight", feedForward, embedding, false});
        shapes.push_back({blk + "ffn_up.weight", embedding, feedForward, false});
    }
    shapes.push_back({"output_norm.weight", embedding, 0, true});
    shapes.push_back({"output.weight", embedding, nVocab, false});

    std::size_t bytes = 0;
    for (const Shape& s : shapes)
        bytes += ggml_tensor_overhead() + sizeof(float) * s.ne0 * (s.ne1 ? s.ne1 : 1) + GGML_MEM_ALIGN;
    std::unique_ptr<ggml_context, GgmlDeleter> ggml(ggml_init({bytes, nullptr, false}));
    if (!ggml) return fail(QStringLiteral("cannot allocate %1 bytes for the tensors").arg(bytes));

    // mt19937's sequence is fixed by the standard (unlike its distributions), so the bytes are too.
    std::mt19937 rng(options.seed);
    constexpr float kHalfWidth = 0.08f;  // uniform: std ≈ 0.046
    for (const Shape& s : shapes) {
        ggml_tensor* t = s.ne1 ? ggml_new_tensor_2d(ggml.get(), GGML_TYPE_F32, s.ne0, s.ne1)
                               : ggml_new_tensor_1d(ggml.get(), GGML_TYPE_F32, s.ne0);
        ggml_set_name(t, s.name.c_str());
        float* data = static_cast<float*>(t->data);
        const std::int64_t n = ggml_nelements(t);
        for (std::int64_t k = 0; k < n; ++k)
            data[k] = s.norm ? 1.0f : kHalfWidth * (2.0f * static_cast<float>(rng()) / 4294967296.0f - 1.0f);
        gguf_add_tensor(g, t);
    }

    if (!gguf_write_to_file(g, QFile::encodeName(path).constData(), false))
        return fail(QStringLiteral("cannot write %1").arg(path));
    return true;
}

}  // namespace tv::test
