#include "config/CredentialStore.h"

namespace tv {

QString InMemoryCredentialStore::read(const QString& account) {
    std::lock_guard lock(mutex_);
    if (!available_) return {};
    return items_.value(account);
}

bool InMemoryCredentialStore::write(const QString& account, const QString& secret, QString* error) {
    std::lock_guard lock(mutex_);
    if (!available_) {
        if (error) *error = QStringLiteral("The credential store is not available.");
        return false;
    }
    if (secret.isEmpty())
        items_.remove(account);
    else
        items_.insert(account, secret);
    return true;
}

QString InMemoryCredentialStore::unavailableReason() {
    std::lock_guard lock(mutex_);
    return available_ ? QString() : QStringLiteral("The credential store is not available.");
}

void InMemoryCredentialStore::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

// A copy of its own: one sharing the store's data would be read while a write on another thread
// changes that data in place, ordered only by Qt's relaxed reference count.
QHash<QString, QString> InMemoryCredentialStore::items() const {
    std::lock_guard lock(mutex_);
    QHash<QString, QString> copy = items_;
    copy.detach();
    return copy;
}

}  // namespace tv
