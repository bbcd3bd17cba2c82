#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

namespace tv {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

// Named notifications with a user-info map. Delivery happens on the GUI thread: a post from
// another thread is forwarded there. Immediate observers run inside post(), in the order they
// were added; queued observers run in a later event-loop turn, after the poster has returned.
// An observer whose context object is destroyed is dropped.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = quint64;
    enum class Delivery { Immediate, Queued };

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `context` may be null: the observer then lives until removed.
    ObserverId addObserver(const QString& name, QObject* context, Handler handler,
                           Delivery delivery = Delivery::Immediate);
    void removeObserver(ObserverId id);

    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Entry {
        ObserverId id;
        QString name;
        QPointer<QObject> context;
        bool hasContext;
        Handler handler;
        Delivery delivery;
    };

    void deliver(const Notification& notification);

    std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId nextId_ = 1;
};

// Removes its observer when it goes out of scope.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverId id) : center_(&center), id_(id) {}
    ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;
    ~ScopedObserver() { reset(); }

    void reset();

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

}  // namespace tv
