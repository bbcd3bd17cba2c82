#include "refinement/OpenAICompatPreset.h"

#include "config/PreferencesStore.h"

namespace tv {

QList<OpenAICompatPreset> OpenAICompatPreset::all() {
    const PreferencesStore& store = PreferencesStore::shared();
    const auto hosted = [&](const char* id, const char* name, const char* model) {
        const QString key = QStringLiteral("openAICompatPresetBaseURL_") + QLatin1String(id);
        return OpenAICompatPreset{QLatin1String(id), QString::fromUtf8(name), store.string(key), QString::fromUtf8(model)};
    };
    return {
        hosted("openai", "OpenAI", "gpt-4o-mini"),
        hosted("deepseek", "DeepSeek", "deepseek-chat"),
        hosted("moonshot", "Moonshot (Kimi)", "moonshot-v1-8k"),
        hosted("groq", "Groq", "llama-3.3-70b-versatile"),
        hosted("openrouter", "OpenRouter", "openai/gpt-4o-mini"),
        hosted("siliconflow", "SiliconFlow", "Qwen/Qwen2.5-7B-Instruct"),
        hosted("zhipu", "Zhipu GLM", "glm-4-flash"),
        hosted("minimax", "MiniMax", "MiniMax-M1"),
        {QStringLiteral("ollama"), QStringLiteral("Ollama"), QStringLiteral("http://localhost:11434/v1"),
         QStringLiteral("qwen2.5:7b")},
        {QStringLiteral("lmstudio"), QStringLiteral("LM Studio"), QStringLiteral("http://localhost:1234/v1"), QString()},
        {QStringLiteral("custom"), QStringLiteral("Custom"), QString(), QString()},
    };
}

OpenAICompatEndpoint OpenAICompatPreset::makeEndpoint() const {
    return OpenAICompatEndpoint::make(displayName, baseURL, QString(), defaultModel);
}

}  // namespace tv
