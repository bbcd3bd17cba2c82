#pragma once

// A tiny llama-architecture GGUF model with random weights, so the LLM path can run on the real
// runtime without downloading anything. Its output is noise; its tokenizer and chat template work.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tv::test {

// ChatML; llama.cpp's template detection recognises it by "<|im_start|>".
inline constexpr const char* kTinyChatMlTemplate =
    "{% for message in messages %}"
    "{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n'}}"
    "{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// Fixed shape and token layout of every generated model.
struct TinyLlama {
    static constexpr int kContextLength = 256;
    static constexpr int kEmbedding = 64;
    static constexpr int kHeads = 4;
    static constexpr int kKvHeads = 2;
    static constexpr int kFeedForward = 128;

    static constexpr int kUnkId = 0;                       // "<unk>"
    static constexpr int kBosId = 1;                       // "<s>"
    static constexpr int kEosId = 2;                       // "</s>"
    static constexpr int kFirstByteId = 3;                 // "<0x00>" … "<0xFF>" follow
    static constexpr int kImStartId = kFirstByteId + 256;  // "<|im_start|>"
    static constexpr int kImEndId = kImStartId + 1;        // "<|im_end|>"
};

// A few hundred common English words.
QStringList tinyLlamaDefaultWords();

struct TinyLlamaOptions {
    std::uint32_t seed = 1;
    int layers = 1;
    // Each word (and every prefix of it, so the tokenizer's merges can reach it) becomes a
    // "▁"-prefixed piece; anything else falls back to single letters or byte tokens.
    QStringList words = tinyLlamaDefaultWords();
    // The shape; the defaults are TinyLlama's. The embedding must divide by TinyLlama::kHeads.
    int contextLength = TinyLlama::kContextLength;
    int embedding = TinyLlama::kEmbedding;
    int feedForward = TinyLlama::kFeedForward;
    // Stored as tokenizer.chat_template; empty leaves the key out.
    QString chatTemplate = QString::fromUtf8(kTinyChatMlTemplate);
};

// Writes the model to `path`; the same options give the same bytes. On failure returns false
// and, when `error` is given, says why.
bool writeTinyLlamaGguf(const QString& path, const TinyLlamaOptions& options = {}, QString* error = nullptr);

}  // namespace tv::test
