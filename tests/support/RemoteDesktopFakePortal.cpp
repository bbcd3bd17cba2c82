/*
 * Serves a scripted RemoteDesktop portal over D-Bus from a worker thread and records what clients
 * ask of it. Client calls arrive at the slots of Impl, which note them under a mutex and give back
 * a Request path; unless the script withholds it, the Response signal follows from the event loop.
 * The public class runs registration, the closing of a session and destruction through runAndWait
 * on Impl, and copies the records under the same mutex. The thread has to run from before the
 * registration until Impl is deleted.
 */
#include "support/RemoteDesktopFakePortal.h"

#include "base/QueuedCall.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>

namespace tv::test {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
}

// A session object: only Close.
class FakePortalSession final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    FakePortalSession(QObject* parent, std::function<void()> onClose) : QObject(parent), onClose_(std::move(onClose)) {}
public slots:
    // Nothing unregisters the object afterwards, so a second Close on the same session appends its
    // path again.
    void Close() { onClose_(); }

private:
    std::function<void()> onClose_;
};

// The class info names the interface under which the slots are exported. A trailing QDBusMessage
// parameter is not part of a method's D-Bus signature; Qt fills it in, which is how a slot learns
// its caller.
class RemoteDesktopFakePortal::Impl final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
public:
    Impl(const QString& address, Script script) : script_(script), bus_(connectTo(address)) {}
    ~Impl() override { QDBusConnection::disconnectFromBus(bus_.name()); }

    uint version() const { return 1; }

    Script script_;
    QDBusConnection bus_;
    std::atomic<bool> registered{false};  // read by the test's thread
    // Guards the lists, the set and the two counters below, which the worker thread writes and the
    // test's thread reads.
    mutable std::mutex mutex;
    QList<Key> keys;
    QStringList created, closed;
    QSet<QString> keyed;  // sessions whose first key was dropped already
    int starts = 0;
    int attempted = 0;  // key events after the dropped ones

public slots:
    void registerOn() {
        // The object goes first and the name second, so a client that sees the name appear finds
        // the object already there. If the object cannot be registered, the name is not requested.
        registered = bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                     bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message) {
        const QString session = kPath + QStringLiteral("/session/") + senderPart(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("session_handle_token")).toString();
        {
            // The scope ends the lock before the bus is used. The session counts as created even
            // when the script withholds the Response.
            std::lock_guard lock(mutex);
            created.append(session);
        }
        // The session object is a child of Impl and is deleted with it, so the captured pointer
        // stays valid for as long as Close can be called.
        bus_.registerObject(session, new FakePortalSession(this, [this, session] {
                                std::lock_guard lock(mutex);
                                closed.append(session);
                            }),
                            QDBusConnection::ExportAllSlots);
        return answer(message, options, script_.answerCreate, 0, {{QStringLiteral("session_handle"), session}});
    }

    QDBusObjectPath SelectDevices(const QDBusObjectPath&, const QVariantMap& options, const QDBusMessage& message) {
        // Only a request for exactly type 1, the keyboard, gets a Response. Asking for keyboard
        // and pointer together (1 | 2 = 3) is left waiting.
        return answer(message, options, options.value(QStringLiteral("types")).toUInt() == 1, 0, {});
    }

    QDBusObjectPath Start(const QDBusObjectPath&, const QString&, const QVariantMap& options,
                          const QDBusMessage& message) {
        {
            // Counted before the script decides on an answer, so startCalls() includes starts that
            // get no Response or a refusal.
            std::lock_guard lock(mutex);
            ++starts;
        }
        return answer(message, options, script_.answerStart, script_.startCode,
                      {{QStringLiteral("devices"), uint(1)}});
    }

    void NotifyKeyboardKeycode(const QDBusObjectPath& session, const QVariantMap&, int keycode, uint state,
                               const QDBusMessage& message) {
        std::lock_guard lock(mutex);
        // The dropped first event still gets its normal empty reply, so the client sees success.
        // It leaves attempted alone: with failKeyAt = 0 in a single session, the second event sent
        // is the one that fails.
        if (!keyed.contains(session.path())) {
            keyed.insert(session.path());
            return;
        }
        // The count runs on across sessions and goes up for failing events too, so at most one
        // event matches. The default of -1 matches none, since counting starts at 0.
        const bool fails = attempted++ == script_.failKeyAt;
        // Stops Qt from sending its automatic reply when the slot returns. The error below then is
        // the one reply, or, in the silent case, the client gets none and runs into its own
        // timeout.
        if (fails) message.setDelayedReply(true);
        if (fails && !script_.failSilently) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("the scripted failure")));
            return;
        }
        keys.append({keycode, state == 1, session.path()});
    }

    void closeNewest() {
        QString session;
        {
            // The path is copied out under the lock and the signal sent without it. The session
            // stays in created and is not added to closed, which holds only sessions the client
            // closed itself.
            std::lock_guard lock(mutex);
            if (created.isEmpty()) return;
            session = created.last();
        }
        bus_.send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Closed"))
                  << QVariantMap());
    }

private:
    static QDBusConnection connectTo(const QString& address) {
        static std::atomic<int> counter{0};
        // Qt shares connections by name, so the counter gives each portal its own
        // ("rd-fake-portal-1", then "-2"), and disconnecting one leaves the others alone.
        return QDBusConnection::connectToBus(address, QStringLiteral("rd-fake-portal-%1").arg(++counter));
    }

    static QString senderPart(const QDBusMessage& message) {
        // Turns a unique bus name into a valid path element: ":1.42" becomes "1_42".
        QString sender = message.service();
        return sender.remove(QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    QDBusObjectPath answer(const QDBusMessage& message, const QVariantMap& options, bool respond, uint code,
                           const QVariantMap& results) {
        // The client can work out this path from its own bus name and the handle_token it chose,
        // and so can subscribe to the Response before it makes the call.
        const QString request = kPath + QStringLiteral("/request/") + senderPart(message) + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        // Sent from the event loop, after the slot has returned, so that the method's reply with
        // the Request path goes out before the Response. With Impl as the context, a Response
        // still pending is dropped when Impl is deleted.
        if (respond)
            QTimer::singleShot(0, this, [this, request, code, results] {
                bus_.send(QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"))
                          << code << results);
            });
        return QDBusObjectPath(request);
    }
};

RemoteDesktopFakePortal::RemoteDesktopFakePortal(const QString& busAddress, Script script)
    : thread_(new QThread), impl_(new Impl(busAddress, script)) {
    impl_->moveToThread(thread_);
    thread_->start();
    runAndWait(impl_, [impl = impl_] { impl->registerOn(); });
}

RemoteDesktopFakePortal::~RemoteDesktopFakePortal() {
    // Deleted through runAndWait while the thread still runs, because its session objects and
    // pending timers belong to that thread. Its destructor also ends the bus connection.
    runAndWait(impl_, [impl = impl_] { delete impl; });
    thread_->quit();
    // A QThread must have finished before it is deleted, or Qt aborts the program.
    thread_->wait();
    delete thread_;
}

bool RemoteDesktopFakePortal::isRegistered() const { return impl_->registered; }

// Each a list of its own, copied under the lock: a shared one would be copied or moved later by
// whichever side touched it first, ordered only by Qt's reference counts.
QList<RemoteDesktopFakePortal::Key> RemoteDesktopFakePortal::keys() const {
    std::lock_guard lock(impl_->mutex);
    return QList<RemoteDesktopFakePortal::Key>(impl_->keys.cbegin(), impl_->keys.cend());
}

QStringList RemoteDesktopFakePortal::sessionsCreated() const {
    std::lock_guard lock(impl_->mutex);
    return QStringList(impl_->created.cbegin(), impl_->created.cend());
}

QStringList RemoteDesktopFakePortal::sessionsClosed() const {
    std::lock_guard lock(impl_->mutex);
    return QStringList(impl_->closed.cbegin(), impl_->closed.cend());
}

int RemoteDesktopFakePortal::startCalls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->starts;
}

void RemoteDesktopFakePortal::closeNewestSession() {
    runAndWait(impl_, [impl = impl_] { impl->closeNewest(); });
}

}  // namespace tv::test

#include "RemoteDesktopFakePortal.moc"
