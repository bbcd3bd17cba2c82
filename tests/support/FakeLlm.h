#pragma once

#include "platform/llm/LlmRuntime.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

namespace tv::test {

// A scripted LLM runtime: loads take `loadDelayMs` and fail while `failingLoads` lasts; every
// model answers with the queued replies in order (the last repeats), recording the prompts.
class FakeLlmRuntime : public LlmRuntime {
public:
    struct Prompt {
        QString system;
        QString user;
    };

    LlmLoadResult load(const LlmModelSource& source, Progress progress, const std::atomic_bool* cancel) override;

    void queueReply(const LlmGeneration& reply);
    // Replaces the queue with this one reply.
    void setReply(const LlmGeneration& reply);
    void queueText(const QString& text) {
        LlmGeneration g;
        g.text = text;
        g.stoppedByEndToken = true;
        queueReply(g);
    }

    int loads() const { return loads_; }
    QList<Prompt> prompts() const;
    QStringList loadedRepos() const;

    std::atomic_int loadDelayMs{0};
    std::atomic_int failingLoads{0};
    // A generation waits until it is cancelled (or 10 s pass) before it answers.
    std::atomic_bool generationsBlock{false};
    std::atomic_int generationsRunning{0};

private:
    friend class FakeLlmModel;
    LlmGeneration next(const QString& system, const QString& user);

    mutable std::mutex mutex_;
    std::atomic_int loads_{0};
    QList<LlmGeneration> replies_;
    QList<Prompt> prompts_;
    QStringList repos_;
};

}  // namespace tv::test
