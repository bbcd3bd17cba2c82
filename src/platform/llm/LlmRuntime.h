#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

// How one reply is generated.
struct LlmSampling {
    int maxNewTokens = 1024;
    float temperature = 0.2f;  // top-k, min-p and every penalty are off
    int batchSize = 512;       // prompt tokens per decode step
    std::uint32_t seed = 0xFFFFFFFFu;  // the default: a random seed per generation
    int threads = 0;                   // 0: the runtime's choice
};

struct LlmGeneration {
    QString text;
    bool stoppedByEndToken = false;  // false: the token budget or the context ran out first
    bool cancelled = false;
    int promptTokens = 0;
    int generatedTokens = 0;
    std::optional<QString> error;  // a sentence; set when nothing could be generated
};

// A loaded model. One generation at a time; callers serialise.
class LlmModel {
public:
    virtual ~LlmModel() = default;
    // Blocking; on a worker thread. The system and user texts go through the model's own chat
    // template and never become control tokens. `cancel`, when given, is checked between tokens.
    virtual LlmGeneration generate(const QString& system, const QString& user, const LlmSampling& sampling,
                                   const std::atomic_bool* cancel) = 0;
};

// Where a model's files come from: a hub repository and glob patterns over its files.
struct LlmModelSource {
    QString repoId;
    QStringList patterns;
};

struct LlmLoadResult {
    std::shared_ptr<LlmModel> model;
    std::optional<QString> error;  // a sentence
};

class LlmRuntime {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~LlmRuntime() = default;
    // Blocking; on a worker thread. Fetches the files into the hub cache unless a completed
    // snapshot is there, then loads them. `progress` gets the download's fraction (any thread).
    virtual LlmLoadResult load(const LlmModelSource& source, Progress progress, const std::atomic_bool* cancel) = 0;
};

// llama.cpp on the first GPU (Vulkan), else the CPU; files from the model hub (HF_ENDPOINT,
// HF_HOME). Process-wide.
std::shared_ptr<LlmRuntime> llamaRuntime();

}  // namespace tv
