#pragma once

#include <QHash>
#include <QString>

#include <mutex>

namespace tv {

// Where secrets live: API keys, access tokens, secret ids and keys, each filed under the name of
// its setting (an endpoint's key under the endpoint's id). Never the settings file, never a log.
// Reads are synchronous and cheap for callers (implementations cache); they may come from any
// thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret filed under `account`; empty when there is none or the store cannot be reached.
    virtual QString read(const QString& account) = 0;

    // Files `secret` under `account`; an empty secret deletes the item. On failure returns false
    // and, when `error` is given, a sentence saying why; nothing is stored anywhere else instead.
    virtual bool write(const QString& account, const QString& secret, QString* error = nullptr) = 0;

    // A sentence saying why the store cannot be reached right now (reads are then empty), or
    // empty while it works. Bounded in time like read().
    virtual QString unavailableReason() { return {}; }
};

// Keeps secrets in memory only: for tests, and for a run that must not touch a keyring.
// setAvailable(false) makes it behave like a store that cannot be reached.
class InMemoryCredentialStore : public CredentialStore {
public:
    QString read(const QString& account) override;
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override;
    QString unavailableReason() override;

    void setAvailable(bool available);
    QHash<QString, QString> items() const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QString> items_;
    bool available_ = true;
};

}  // namespace tv
