#include "config/CredentialWriter.h"

#include "base/QueuedCall.h"

#include <algorithm>

namespace tv {

CredentialWriter::CredentialWriter(std::shared_ptr<CredentialStore> store)
    : store_(std::move(store)), receiver_(std::make_unique<QObject>()), thread_([this] { run(); }) {}

CredentialWriter::~CredentialWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<QString> CredentialWriter::pending(const QString& account) const {
    std::lock_guard lock(mutex_);
    const auto it = accounts_.constFind(account);
    return it == accounts_.constEnd() ? std::nullopt : it->latest;
}

void CredentialWriter::stage(const QString& account, const QString& secret) {
    std::lock_guard lock(mutex_);
    Account& a = accounts_[account];
    a.latest = secret;
    a.generation = nextGeneration_++;
    a.queued = false;  // the queued value was overtaken; the staged one is written next
    a.done = {};
}

void CredentialWriter::unstage(const QString& account) {
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(account);
    if (it == accounts_.end() || it->queued) return;
    if (it->running) {
        // What runs is still the newest write; forget only the staged text.
        it->latest.reset();
        it->generation = nextGeneration_++;
        return;
    }
    accounts_.erase(it);
}

void CredentialWriter::write(const QString& account, const QString& secret, QObject* context, Done done) {
    {
        std::lock_guard lock(mutex_);
        Account& a = accounts_[account];
        a.latest = secret;
        a.generation = nextGeneration_++;
        a.context = context;
        a.guarded = context != nullptr;
        a.done = std::move(done);
        if (!a.queued) {
            a.queued = true;
            queue_.push_back(account);
        }
    }
    wake_.notify_all();
}

bool CredentialWriter::idle() const {
    return queue_.empty() &&
           std::none_of(accounts_.begin(), accounts_.end(), [](const Account& a) { return a.running; });
}

bool CredentialWriter::busy() const {
    std::lock_guard lock(mutex_);
    return !idle();
}

bool CredentialWriter::waitUntilIdle(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return idle(); });
}

void CredentialWriter::run() {
    for (;;) {
        QString account;
        QString secret;
        quint64 generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and everything given was written
            account = queue_.front();
            queue_.pop_front();
            const auto it = accounts_.find(account);
            if (it == accounts_.end() || !it->queued || !it->latest) {
                idle_.notify_all();
                continue;
            }
            it->queued = false;
            it->running = true;
            secret = *it->latest;
            generation = it->generation;
        }
        QString error;
        const bool ok = store_ ? store_->write(account, secret, &error) : false;
        if (!store_) error = QStringLiteral("No credential store is available.");
        {
            std::lock_guard lock(mutex_);
            if (const auto it = accounts_.find(account); it != accounts_.end()) it->running = false;
        }
        idle_.notify_all();
        queueCall(receiver_.get(),
                  [this, account, generation, ok, error] { finished(account, generation, ok, error); });
    }
}

void CredentialWriter::finished(const QString& account, quint64 generation, bool ok, const QString& error) {
    Done done;
    QPointer<QObject> context;
    bool guarded = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = accounts_.find(account);
        // Overtaken: a later value is staged or queued, and its own outcome is the one that counts.
        if (it == accounts_.end() || it->generation != generation || it->queued || it->running) return;
        done = std::move(it->done);
        context = it->context;
        guarded = it->guarded;
        accounts_.erase(it);
    }
    if (done && (!guarded || context)) done(ok, error);
}

}  // namespace tv
