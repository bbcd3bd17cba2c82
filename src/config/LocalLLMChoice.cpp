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

}  // namespace tv
