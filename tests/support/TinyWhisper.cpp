#include "support/TinyWhisper.h"

#include <ggml.h>

#include <QFile>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace tv::test {

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml", little-endian
constexpr int kHparamCount = 11;
constexpr int kTimestamps = 1501;  // 0.00 s … 30.00 s, the last tokens of every vocabulary

// The weights are uniform noise scaled by fan-in, so activations keep their size through the
// layers. Only the output is shaped: the decoder's final norm passes its bias, not the input, in
// coordinate 0, so column 0 of the (tied) token embedding is a fixed prior per token; the end
// token's is high enough to win after a handful of tokens, so a greedy decode ends on its own
// well before the text context's bound. The logits spread wide (~8x the embedding's std), so
// each choice is clear: log-probabilities stay above the fallback threshold, and the small
// rounding differences between devices do not flip them.
struct Scales {
    float embedding = 1.5f;
    float branchGain = 6.0f;  // the decoder's MLP outshouts the token it was fed
    float positional = 0.2f;
    float endPrior = 36.0f;
};

class Writer {
public:
    explicit Writer(std::uint32_t seed) : rng_(seed) {}

    void raw(const char* data, qsizetype size) { out_.append(data, size); }
    void i32(std::int32_t v) { raw(reinterpret_cast<const char*>(&v), sizeof v); }

    // One tensor; `dims` innermost first, as ggml's ne. Matrices are f16, as the loader wants
    // them in a model of ftype 1; vectors and the positional embeddings stay f32.
    void tensor(const std::string& name, const std::vector<std::int32_t>& dims,
                const std::function<float(std::int64_t)>& value, bool f16 = false) {
        i32(std::int32_t(dims.size()));
        i32(std::int32_t(name.size()));
        i32(f16 ? GGML_TYPE_F16 : GGML_TYPE_F32);
        std::int64_t n = 1;
        for (const std::int32_t d : dims) {
            i32(d);
            n *= d;
        }
        raw(name.data(), qsizetype(name.size()));
        const std::size_t size = f16 ? sizeof(ggml_fp16_t) : sizeof(float);
        const qsizetype at = out_.size();
        out_.resize(at + qsizetype(std::size_t(n) * size));
        char* data = out_.data() + at;
        for (std::int64_t k = 0; k < n; ++k) {
            const float v = value(k);
            const ggml_fp16_t h = ggml_fp32_to_fp16(v);
            std::memcpy(data + std::size_t(k) * size, f16 ? static_cast<const void*>(&h) : &v, size);
        }
    }

    void filled(const std::string& name, const std::vector<std::int32_t>& dims, float v) {
        tensor(name, dims, [v](std::int64_t) { return v; });
    }

    // Uniform noise with standard deviation `std`. mt19937's sequence is fixed by the standard
    // (unlike its distributions), so the bytes are too.
    float noise(float sd) {
        return sd * std::sqrt(3.0f) * (2.0f * static_cast<float>(rng_()) / 4294967296.0f - 1.0f);
    }
    void random(const std::string& name, const std::vector<std::int32_t>& dims, float sd) {
        tensor(
            name, dims, [this, sd](std::int64_t) { return noise(sd); }, dims.size() > 1);
    }

    const QByteArray& bytes() const { return out_; }

private:
    QByteArray out_;
    std::mt19937 rng_;
};

struct Vocabulary {
    std::int32_t tokenCount = 0;  // the model's, with the special and timestamp tokens
    QByteArray filtersAndWords;   // as stored: mel filters, then the vocabulary
};

bool readVocabulary(const QString& path, Vocabulary* vocab, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    const QByteArray data = file.readAll();
    qsizetype at = 0;
    const auto next = [&](std::int32_t* v) {
        if (at + qsizetype(sizeof *v) > data.size()) return false;
        std::memcpy(v, data.constData() + at, sizeof *v);
        at += sizeof *v;
        return true;
    };
    std::int32_t magic = 0;
    std::int32_t hparams[kHparamCount] = {};
    bool ok = next(&magic) && std::uint32_t(magic) == kMagic;
    for (std::int32_t& h : hparams) ok = ok && next(&h);
    const qsizetype filtersAt = at;
    std::int32_t mels = 0, fft = 0, words = 0;
    ok = ok && next(&mels) && next(&fft) && mels == TinyWhisper::kMels && fft > 0;
    at += qsizetype(mels) * fft * qsizetype(sizeof(float));
    ok = ok && next(&words) && words > 0;
    for (std::int32_t i = 0; ok && i < words; ++i) {
        std::int32_t length = 0;
        ok = next(&length) && length >= 0 && at + length <= data.size();
        at += length;
    }
    ok = ok && hparams[0] > words + kTimestamps;
    if (!ok) {
        *why = QStringLiteral("%1 is not a whisper.cpp model with 80 mel filters").arg(path);
        return false;
    }
    vocab->tokenCount = hparams[0];
    vocab->filtersAndWords = data.mid(filtersAt, at - filtersAt);
    return true;
}

void attention(Writer& w, const std::string& prefix) {
    const std::int32_t d = TinyWhisper::kState;
    const float sd = 1.0f / std::sqrt(float(d));
    w.filled(prefix + "_ln.weight", {d}, 1.0f);
    w.filled(prefix + "_ln.bias", {d}, 0.0f);
    w.random(prefix + ".query.weight", {d, d}, sd);
    w.filled(prefix + ".query.bias", {d}, 0.0f);
    w.random(prefix + ".key.weight", {d, d}, sd);
    w.random(prefix + ".value.weight", {d, d}, sd);
    w.filled(prefix + ".value.bias", {d}, 0.0f);
    w.random(prefix + ".out.weight", {d, d}, sd);
    w.filled(prefix + ".out.bias", {d}, 0.0f);
}

void mlp(Writer& w, const std::string& prefix, float outGain) {
    const std::int32_t d = TinyWhisper::kState;
    w.filled(prefix + ".mlp_ln.weight", {d}, 1.0f);
    w.filled(prefix + ".mlp_ln.bias", {d}, 0.0f);
    w.random(prefix + ".mlp.0.weight", {d, 4 * d}, 1.0f / std::sqrt(float(d)));
    w.filled(prefix + ".mlp.0.bias", {4 * d}, 0.0f);
    w.random(prefix + ".mlp.2.weight", {4 * d, d}, outGain / std::sqrt(float(4 * d)));
    w.filled(prefix + ".mlp.2.bias", {d}, 0.0f);
}

}  // namespace

bool writeTinyWhisperModel(const QString& path, const QString& vocabularyModel,
                           const TinyWhisperOptions& options, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (options.layers < 1) return fail(QStringLiteral("a model needs at least one layer"));
    Vocabulary vocab;
    QString why;
    if (!readVocabulary(vocabularyModel, &vocab, &why)) return fail(why);

    using T = TinyWhisper;
    const Scales s;
    const std::int32_t d = T::kState;
    const std::int32_t nVocab = vocab.tokenCount;
    // Multilingual vocabularies have one token more before the end token.
    const std::int32_t endToken = nVocab >= 51865 ? 50257 : 50256;

    Writer w(options.seed);
    w.i32(std::int32_t(kMagic));
    for (const std::int32_t h : {nVocab, T::kAudioContext, d, T::kHeads, options.layers, T::kTextContext, d,
                                 T::kHeads, options.layers, T::kMels, 1 /* GGML_FTYPE_MOSTLY_F16 */})
        w.i32(h);
    w.raw(vocab.filtersAndWords.constData(), vocab.filtersAndWords.size());

    const auto positional = [&](const char* name, std::int32_t length) {
        w.tensor(name, {d, length}, [&](std::int64_t) { return w.noise(s.positional); });
    };
    positional("encoder.positional_embedding", T::kAudioContext);
    w.random("encoder.conv1.weight", {3, T::kMels, d}, 1.0f / std::sqrt(3.0f * T::kMels));
    w.filled("encoder.conv1.bias", {1, d}, 0.0f);
    w.random("encoder.conv2.weight", {3, d, d}, 1.0f / std::sqrt(3.0f * d));
    w.filled("encoder.conv2.bias", {1, d}, 0.0f);
    for (int i = 0; i < options.layers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i);
        attention(w, block + ".attn");
        mlp(w, block, 1.0f);
    }
    w.filled("encoder.ln_post.weight", {d}, 1.0f);
    w.filled("encoder.ln_post.bias", {d}, 0.0f);

    positional("decoder.positional_embedding", T::kTextContext);
    w.tensor(
        "decoder.token_embedding.weight", {d, nVocab},
        [&](std::int64_t k) {
            const std::int64_t token = k / d;
            if (k % d != 0) return w.noise(s.embedding);
            return token == endToken ? s.endPrior : 0.0f;
        },
        true);
    for (int i = 0; i < options.layers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i);
        attention(w, block + ".attn");
        attention(w, block + ".cross_attn");
        mlp(w, block, s.branchGain);
    }
    // Coordinate 0 carries the bias alone: the prior in the embedding's column 0. Random signs on
    // the rest, or the tied embedding would make each token its own likeliest successor.
    w.tensor("decoder.ln.weight", {d}, [&](std::int64_t k) {
        return k == 0 ? 0.0f : w.noise(1.0f) < 0 ? -1.0f : 1.0f;
    });
    w.tensor("decoder.ln.bias", {d}, [](std::int64_t k) { return k == 0 ? 1.0f : 0.0f; });

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(w.bytes()) != w.bytes().size())
        return fail(QStringLiteral("cannot write %1").arg(path));
    return true;
}

}  // namespace tv::test
