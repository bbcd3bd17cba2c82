#pragma once

#include "config/LocalLLMChoice.h"
#include "config/Polisher.h"
#include "platform/llm/LlmRuntime.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tv {

// Polishes with a small model on this machine. The model comes from the hub cache (downloaded
// on first use), is loaded once per process and kept; concurrent requests for one model share
// one load. The cache and the loads in flight live on the GUI thread; download, load and
// generation run on worker threads, one generation at a time. Destroying a polisher stops its
// generations and drops its completions; a load it started runs on into the cache.
class LocalLLMPolisher : public Polisher {
public:
    using LoadProgress = std::function<void(double)>;

    explicit LocalLLMPolisher(LocalLLMChoice choice, LoadProgress onLoadProgress = {});
    ~LocalLLMPolisher() override;

    void polish(const QString& text, const PolishContext& context, QObject* receiver, Completion done) override;
    // Loads (or finds) the model in the background at low priority and logs how that went.
    void prepare();

    LocalLLMChoice choice() const { return choice_; }

    // A completed snapshot of the model is in the hub cache (a partial download is not).
    static bool isModelOnDisk(LocalLLMChoice choice);
    // The model is in memory; a load in flight does not count.
    static bool isLoaded(LocalLLMChoice choice);
    static bool isAvailable() { return true; }
    static QString availabilityDescription() { return QStringLiteral("Available"); }

    // Tests and benchmarks: the runtime and sampling every polisher uses from now on, with an
    // empty model cache. Only while no load or generation runs.
    static void useRuntime(std::shared_ptr<LlmRuntime> runtime, LlmSampling sampling = {});

private:
    void generate(const std::shared_ptr<LlmModel>& model, const QString& text, const PolishContext& context,
                  const std::function<void(const PolishOutcome&)>& finish);

    LocalLLMChoice choice_;
    LoadProgress onLoadProgress_;
    QObject lifetime_;  // guards every callback into this polisher
    std::vector<std::shared_ptr<std::atomic_bool>> cancels_;
};

}  // namespace tv
