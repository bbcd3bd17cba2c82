#include "config/LocalLLMChoice.h"

namespace tv {

QString rawValue(LocalLLMChoice c) {
    switch (c) {
        case LocalLLMChoice::Qwen3_1_7B:
            return QStringLiteral("qwen3_1_7b_4bit");
        case LocalLLMChoice::Qwen3_4B:
            return QStringLiteral("qwen3_4b_4bit");
        case LocalLLMChoice::Qwen3_8B:
            return QStringLiteral("qwen3_8b_4bit");
        case LocalLLMChoice::Qwen2_5_7B:
            return QStringLiteral("qwen2_5_7b_4bit");
    }
    return {};
}

QString displayName(LocalLLMChoice c) {
    switch (c) {
        case LocalLLMChoice::Qwen3_1_7B:
            return QStringLiteral("Qwen 3 1.7B (1.1 GB, fastest)");
        case LocalLLMChoice::Qwen3_4B:
            return QStringLiteral("Qwen 3 4B (2.3 GB, balanced \u2014 recommended)");
        case LocalLLMChoice::Qwen3_8B:
            return QStringLiteral("Qwen 3 8B (4.6 GB, best Qwen 3)");
        case LocalLLMChoice::Qwen2_5_7B:
            return QStringLiteral("Qwen 2.5 7B Instruct (4.1 GB)");
    }
    return {};
}

QString shortName(LocalLLMChoice c) {
    switch (c) {
        case LocalLLMChoice::Qwen3_1_7B:
            return QStringLiteral("Qwen 3 1.7B");
        case LocalLLMChoice::Qwen3_4B:
            return QStringLiteral("Qwen 3 4B");
        case LocalLLMChoice::Qwen3_8B:
            return QStringLiteral("Qwen 3 8B");
        case LocalLLMChoice::Qwen2_5_7B:
            return QStringLiteral("Qwen 2.5 7B");
    }
    return {};
}

QString modelID(LocalLLMChoice c) {
    switch (c) {
        case LocalLLMChoice::Qwen3_1_7B:
            return QStringLiteral("unsloth/Qwen3-1.7B-GGUF");
        case LocalLLMChoice::Qwen3_4B:
            return QStringLiteral("Qwen/Qwen3-4B-GGUF");
        case LocalLLMChoice::Qwen3_8B:
            return QStringLiteral("Qwen/Qwen3-8B-GGUF");
        case LocalLLMChoice::Qwen2_5_7B:
            return QStringLiteral("Qwen/Qwen2.5-7B-Instruct-GGUF");
    }
    return {};
}

QStringList modelFilePatterns(LocalLLMChoice c) {
    switch (c) {
        case LocalLLMChoice::Qwen3_1_7B:
            return {QStringLiteral("Qwen3-1.7B-Q4_K_M.gguf")};
        case LocalLLMChoice::Qwen3_4B:
            return {QStringLiteral("Qwen3-4B-Q4_K_M.gguf")};
        case LocalLLMChoice::Qwen3_8B:
            return {QStringLiteral("Qwen3-8B-Q4_K_M.gguf")};
        case LocalLLMChoice::Qwen2_5_7B:
            // Published in two parts: -00001-of-00002.gguf and -00002-of-00002.gguf.
            return {QStringLiteral("qwen2.5-7b-instruct-q4_k_m*.gguf")};
    }
    return {};
}

}  // namespace tv
