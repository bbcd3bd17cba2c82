#pragma once

#include "config/CredentialStore.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace tv {

// Secrets in the Secret Service: one item per account (a setting name, or an endpoint id) in
// the default collection, schema "com.talvaron.app.Credential" with the attribute "account".
//
// Reads are synchronous: the first read of an account asks the service, later reads come from
// a cache that every successful write refreshes, so a menu that checks a dozen providers does
// not make a dozen D-Bus round trips. When the service cannot be reached a read returns empty
// (and is asked again next time) and a write fails with the reason; nothing falls back to the
// settings file.
class LibsecretCredentialStore : public CredentialStore {
public:
    LibsecretCredentialStore() = default;

    QString read(const QString& account) override;
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override;

    // Forgets what was read, so that the next reads ask the service again.
    void clearCache();

    static QString schemaName();

private:
    std::mutex mutex_;
    QHash<QString, QString> cache_;  // an empty value: the service has no item for the account
};

}  // namespace tv
