#pragma once

#include "config/EnumCases.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

namespace tv {

// The on-device polishing models ("localLLMChoice"). The raw values are the stored ids and
// stay as they are; each maps to a GGUF repository of the same model on the model hub.
enum class LocalLLMChoice { Qwen3_1_7B, Qwen3_4B, Qwen3_8B, Qwen2_5_7B };

template <>
struct EnumCases<LocalLLMChoice> {
    static constexpr std::array all{LocalLLMChoice::Qwen3_1_7B, LocalLLMChoice::Qwen3_4B,
                                    LocalLLMChoice::Qwen3_8B, LocalLLMChoice::Qwen2_5_7B};
};

QString rawValue(LocalLLMChoice c);
inline QString id(LocalLLMChoice c) { return rawValue(c); }
QString displayName(LocalLLMChoice c);
QString shortName(LocalLLMChoice c);
// The hub repository ("owner/name") of the model's GGUF files.
QString modelID(LocalLLMChoice c);
// Glob patterns selecting the Q4_K_M (or nearest) quantization, every part of a split file.
QStringList modelFilePatterns(LocalLLMChoice c);

inline size_t qHash(LocalLLMChoice v, size_t seed = 0) { return ::qHash(static_cast<int>(v), seed); }

}  // namespace tv
