#pragma once

#include "config/CredentialStore.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tv {

// Writes secrets on a thread of its own, so that no caller waits on a keyring that is slow,
// locked or gone. Per account only the latest value waits to be written, and writes run one at a
// time in the order given, so an earlier value can never land after a later one.
//
// Until the latest value of an account has been written, pending() returns it: readers (a
// connection test, a dictation) use what the user typed, not what the keyring held before.
// Outcomes are reported on the thread that made the writer, and only for the latest value of
// an account: a value overtaken by another one, staged or queued, is not reported.
class CredentialWriter {
public:
    using Done = std::function<void(bool ok, const QString& error)>;

    explicit CredentialWriter(std::shared_ptr<CredentialStore> store);
    // Writes what is still queued (each write bounded by the store), then stops.
    ~CredentialWriter();
    CredentialWriter(const CredentialWriter&) = delete;
    CredentialWriter& operator=(const CredentialWriter&) = delete;

    const std::shared_ptr<CredentialStore>& store() const { return store_; }

    // What readers should see for `account` while a write of it is staged or not yet ended.
    std::optional<QString> pending(const QString& account) const;
    // Makes `secret` what readers see, without writing it yet (a field being typed in).
    void stage(const QString& account, const QString& secret);
    // Drops a staged value that was never queued; readers see the stored one again.
    void unstage(const QString& account);
    // Queues the write of `secret` (empty deletes). `done` runs on the writer's thread, unless
    // `context` is gone by then or a later value of the account overtook this one.
    void write(const QString& account, const QString& secret, QObject* context = nullptr, Done done = {});
    // Whether any write is queued or running.
    bool busy() const;
    // Waits until nothing is queued or running, at most `bound`; false when time ran out. For the
    // application's quit, so that a key typed just before is not lost with the process.
    bool waitUntilIdle(std::chrono::milliseconds bound) const;

private:
    struct Account {
        std::optional<QString> latest;  // staged or queued, newest first
        quint64 generation = 0;         // of `latest`
        bool queued = false;            // `latest` waits in the queue
        bool running = false;
        QPointer<QObject> context;  // touched on the writer's thread only
        bool guarded = false;       // a context was given
        Done done;
    };
    void run();
    bool idle() const;  // with mutex_ held
    void finished(const QString& account, quint64 generation, bool ok, const QString& error);

    std::shared_ptr<CredentialStore> store_;
    std::unique_ptr<QObject> receiver_;  // lives on the constructing thread; outcomes are posted to it
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    QHash<QString, Account> accounts_;
    std::deque<QString> queue_;
    quint64 nextGeneration_ = 1;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tv
