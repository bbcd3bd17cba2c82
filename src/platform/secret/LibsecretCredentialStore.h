#pragma once

#include "config/CredentialStore.h"

#include <QHash>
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

// Secrets in the Secret Service: one item per account (a setting name, or an endpoint id) in
// the default collection, schema "com.talvaron.app.Credential" with the attribute "account".
//
// The service is another process that may be slow, locked or gone, so no caller ever talks to it
// directly: one worker thread does, and callers wait for it at most kAnswerBound. Construction
// starts reading every item of the schema into a cache; reads answer from that cache (waiting
// for the first load within the bound). When the service cannot be reached, is locked, or does
// not answer in time, the store reads as unavailable: reads are empty at once, writes fail with
// the reason, and the service is asked again in the background at most once per kRetryInterval.
// A write that gets no answer within the bound is cancelled, so that it cannot land later while
// its caller was told it failed.
// Nothing falls back to the settings file.
class LibsecretCredentialStore : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds kAnswerBound{3000};
    static constexpr std::chrono::seconds kRetryInterval{30};
    // How long a write that timed out may take to end once its call is cancelled.
    static constexpr std::chrono::milliseconds kCancelBound{1000};

    LibsecretCredentialStore();
    ~LibsecretCredentialStore() override;
    LibsecretCredentialStore(const LibsecretCredentialStore&) = delete;
    LibsecretCredentialStore& operator=(const LibsecretCredentialStore&) = delete;

    QString read(const QString& account) override;
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override;
    QString unavailableReason() override;

    // Forgets what was read and loads everything again (in the background).
    void clearCache();

    static QString schemaName();

private:
    struct Worker;
    enum class Load { Pending, Loaded, Unavailable };

    void startLoad();  // with mutex_ held
    void waitForLoad(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    Load load_ = Load::Pending;
    bool loadInFlight_ = false;
    std::chrono::steady_clock::time_point loadStarted_;
    std::chrono::steady_clock::time_point lastFailure_;
    QString unavailable_;            // the reason, while unavailable
    QHash<QString, QString> cache_;  // every item of the schema, once loaded
    std::shared_ptr<Worker> worker_;
};

}  // namespace tv
