#include "platform/secret/LibsecretCredentialStore.h"

// GLib's headers use "signals" as an identifier, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "base/Logger.h"
#include "config/Uuid.h"

namespace tv {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.talvaron.app.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

QString label(const QString& account) {
    if (parseUuid(account))
        return QStringLiteral("Talvaron: API key of OpenAI-compatible endpoint %1").arg(account);
    return QStringLiteral("Talvaron: %1").arg(account);
}

QString takeMessage(GError* error) {
    const QString message =
        error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) g_error_free(error);
    return message;
}

// The service being away is reported on every read; say it once until it changes.
void logReadFailure(const QString& message) {
    static std::mutex m;
    static QString last;
    std::lock_guard lock(m);
    if (message == last) return;
    last = message;
    Logger::error(QStringLiteral("[credentials] the Secret Service could not be read: %1").arg(message));
}

}  // namespace

QString LibsecretCredentialStore::schemaName() { return QString::fromLatin1(schema()->name); }

QString LibsecretCredentialStore::read(const QString& account) {
    std::lock_guard lock(mutex_);
    if (const auto it = cache_.constFind(account); it != cache_.constEnd()) return *it;

    GError* error = nullptr;
    const QByteArray acc = account.toUtf8();
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "account", acc.constData(), nullptr);
    if (error) {
        logReadFailure(takeMessage(error));
        return {};  // not cached: the service may come up later
    }
    const QString value = secret ? QString::fromUtf8(secret) : QString();
    if (secret) secret_password_free(secret);
    cache_.insert(account, value);
    return value;
}

bool LibsecretCredentialStore::write(const QString& account, const QString& secret, QString* errorOut) {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const QByteArray acc = account.toUtf8();
    if (secret.isEmpty()) {
        secret_password_clear_sync(schema(), nullptr, &error, "account", acc.constData(), nullptr);
    } else {
        const QByteArray value = secret.toUtf8();
        const QByteArray itemLabel = label(account).toUtf8();
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, itemLabel.constData(),
                                   value.constData(), nullptr, &error, "account", acc.constData(), nullptr);
    }
    if (error) {
        const QString why =
            QStringLiteral("The system keyring (Secret Service) could not save the secret: %1")
                .arg(takeMessage(error));
        cache_.remove(account);  // unknown state: ask again on the next read
        if (errorOut) *errorOut = why;
        return false;
    }
    cache_.insert(account, secret);
    return true;
}

void LibsecretCredentialStore::clearCache() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

}  // namespace tv
