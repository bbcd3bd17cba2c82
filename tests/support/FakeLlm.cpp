#include "support/FakeLlm.h"

#include <chrono>
#include <thread>

namespace tv::test {

class FakeLlmModel : public LlmModel {
public:
    explicit FakeLlmModel(FakeLlmRuntime* runtime) : runtime_(runtime) {}

    LlmGeneration generate(const QString& system, const QString& user, const LlmSampling&,
                           const std::atomic_bool* cancel) override {
        ++runtime_->generationsRunning;
        if (runtime_->generationsBlock) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(cancel && *cancel) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        LlmGeneration g = runtime_->next(system, user);
        if (cancel && *cancel) {
            g.cancelled = true;
            g.error = QStringLiteral("The on-device generation was cancelled.");
        }
        --runtime_->generationsRunning;
        return g;
    }

private:
    FakeLlmRuntime* runtime_;
};

LlmLoadResult FakeLlmRuntime::load(const LlmModelSource& source, Progress progress, const std::atomic_bool*) {
    ++loads_;
    {
        std::lock_guard lock(mutex_);
        repos_ << source.repoId;
    }
    if (progress) progress(0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(loadDelayMs.load()));
    if (failingLoads > 0) {
        --failingLoads;
        return {nullptr, QStringLiteral("Scripted load failure.")};
    }
    if (progress) progress(1.0);
    return {std::make_shared<FakeLlmModel>(this), std::nullopt};
}

void FakeLlmRuntime::queueReply(const LlmGeneration& reply) {
    std::lock_guard lock(mutex_);
    replies_.append(reply);
}

void FakeLlmRuntime::setReply(const LlmGeneration& reply) {
    std::lock_guard lock(mutex_);
    replies_ = {reply};
}

QList<FakeLlmRuntime::Prompt> FakeLlmRuntime::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

QStringList FakeLlmRuntime::loadedRepos() const {
    std::lock_guard lock(mutex_);
    return repos_;
}

LlmGeneration FakeLlmRuntime::next(const QString& system, const QString& user) {
    std::lock_guard lock(mutex_);
    prompts_.append({system, user});
    if (replies_.isEmpty()) {
        LlmGeneration g;
        g.stoppedByEndToken = true;
        return g;
    }
    return replies_.size() > 1 ? replies_.takeFirst() : replies_.first();
}

}  // namespace tv::test
