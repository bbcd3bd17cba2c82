#include "base/NotificationCenter.h"
#include "base/QueuedCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace tv {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const QString& name, QObject* context,
                                                               Handler handler, Delivery delivery) {
    std::lock_guard lock(mutex_);
    const ObserverId id = nextId_++;
    entries_.push_back(Entry{id, name, QPointer<QObject>(context), context != nullptr, std::move(handler), delivery});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    Notification notification{name, userInfo};
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        queueCall(app, [this, notification] { deliver(notification); });
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification& notification) {
    // Work on a snapshot so observers may add or remove observers while being called.
    std::vector<Entry> targets;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.hasContext && e.context.isNull(); });
        for (const Entry& e : entries_)
            if (e.name == notification.name) targets.push_back(e);
    }
    for (const Entry& e : targets) {
        {
            // Skip an observer that an earlier one removed during this delivery.
            std::lock_guard lock(mutex_);
            const bool stillThere =
                std::any_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.id == e.id; });
            if (!stillThere) continue;
        }
        if (e.hasContext && e.context.isNull()) continue;
        if (e.delivery == Delivery::Immediate) {
            e.handler(notification);
            continue;
        }
        QObject* receiver = e.hasContext ? e.context.data() : QCoreApplication::instance();
        if (!receiver) continue;
        queueCall(
            receiver,
            [this, id = e.id, handler = e.handler, notification] {
                {
                    std::lock_guard lock(mutex_);
                    const bool stillThere = std::any_of(entries_.begin(), entries_.end(),
                                                        [&](const Entry& x) { return x.id == id; });
                    if (!stillThere) return;
                }
                handler(notification);
            });
    }
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        id_ = other.id_;
        other.center_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

void ScopedObserver::reset() {
    if (center_ && id_) center_->removeObserver(id_);
    center_ = nullptr;
    id_ = 0;
}

}  // namespace tv
