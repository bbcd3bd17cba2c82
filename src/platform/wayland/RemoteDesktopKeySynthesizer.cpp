#include "platform/wayland/RemoteDesktopKeySynthesizer.h"

#include "base/QueuedCall.h"

#include "base/Logger.h"
#include "platform/wayland/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tv::wayland {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

constexpr uint kKeyboard = 1;
constexpr quint32 kControlL = 0xffe3, kShiftL = 0xffe1;
constexpr int kShiftKeycode = 42;  // KEY_LEFTSHIFT, on every layout

// The positions of the US layout, for a session whose keymap cannot be read.
int usLayoutKeycode(quint32 keysym) {
    switch (keysym) {
        case kControlL: return 29;  // KEY_LEFTCTRL
        case kShiftL: return kShiftKeycode;
        case 0x61: return 30;       // KEY_A
        case 0x63: return 46;       // KEY_C
        case 0x76: return 47;       // KEY_V
        case 0xff08: return 14;     // KEY_BACKSPACE
        default: return 0;
    }
}

QDBusMessage keyCall(const QString& session, int keycode, bool pressed) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(Portal::kService, Portal::kObjectPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeycode"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << keycode << uint(pressed ? 1 : 0);
    return call;
}

// Key codes, not keysyms: KWin's portal applied no modifier to a keysym (Ctrl+V typed "v") and
// lost its release, so the key repeated. One event at a time, its reply awaited, with a short gap
// before the next: sent all at once, Mutter now and then let the V through without the Ctrl.
// Empty on success, else the portal's error; the keys pressed by then are let go again.
QString notifyKeys(QDBusConnection bus, const QString& session, const std::vector<StrokeEvent>& events, int timeoutMs,
                   int gapMs) {
    QString error;
    bool first = true;
    const auto send = [&](const StrokeEvent& event) {
        if (!first && gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        first = false;
        QDBusPendingCall reply = bus.asyncCall(keyCall(session, event.key, event.pressed), timeoutMs);
        reply.waitForFinished();
        if (!reply.isError()) return true;
        error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        return false;
    };
    // Not awaited: behind a portal that has stopped answering each release would cost a bound.
    const auto release = [&](int keycode) { bus.send(keyCall(session, keycode, false)); };
    sendStrokeEvents(events, send, release);
    return error;
}

std::vector<StrokeEvent> eventsOf(KeyStroke stroke, const std::function<int(quint32)>& keycodeOf) {
    const StrokeKeys keys = strokeKeys(stroke);
    const auto code = [&keycodeOf](quint32 keysym) {
        const int found = keycodeOf ? keycodeOf(keysym) : 0;
        return found > 0 ? found : usLayoutKeycode(keysym);
    };
    return strokeEvents(keys, code(keys.keysym), code(kControlL), code(kShiftL));
}

}  // namespace

const QString RemoteDesktopKeySynthesizer::kNotAllowed = QStringLiteral(
    "Talvaron is not allowed to type into other applications: allow remote interaction when it asks, or "
    "restart Talvaron to be asked again.");

struct RemoteDesktopKeySynthesizer::State {
    enum class Phase { Closed, Opening, Ready, Refused };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Closed;
    QString session;  // the portal's session handle while Ready
    QString reason;   // why the last opening failed

    void set(Phase next, QString handle, QString why) {
        {
            std::lock_guard lock(mutex);
            phase = next;
            session = std::move(handle);
            reason = std::move(why);
        }
        changed.notify_all();
    }
};

// The portal conversation: CreateSession, SelectDevices (keyboard), Start, one request at a time.
// Lives on the synthesizer's thread.
class RemoteDesktopKeySynthesizer::Session final : public QObject {
    Q_OBJECT
public:
    Session(QDBusConnection bus, Options options, std::shared_ptr<State> state)
        : bus_(std::move(bus)), options_(options), state_(std::move(state)) {}

public slots:
    void open() {
        Logger::info(QStringLiteral("[keys] opening a remote-desktop session of the desktop portal"));
        const QString token = newHandleToken();
        request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}},
                options_.requestTimeoutMs, [this, token](const QVariantMap& results) {
                    handle_ = results.value(QStringLiteral("session_handle"), sessionTokenPath(bus_, token)).toString();
                    bus_.connect(Portal::kService, handle_, Portal::kSessionInterface, QStringLiteral("Closed"), this,
                                 SLOT(onClosed(QDBusMessage)));
                    request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(handle_))},
                            {{QStringLiteral("types"), kKeyboard}}, options_.requestTimeoutMs,
                            [this](const QVariantMap&) { start(); });
                });
    }

    void shutdown() {
        endRequest();
        closeSession();
    }

private slots:
    void onClosed(const QDBusMessage&) {
        Logger::info(QStringLiteral("[keys] the desktop closed the remote-desktop session"));
        handle_.clear();
        endRequest();
        // Ended from the desktop's side (the user stopped it): an answer kept for the run.
        state_->set(State::Phase::Refused, {}, kNotAllowed);
    }

private:
    void start() {
        request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(handle_)), QString()}, {},
                options_.startTimeoutMs, [this](const QVariantMap& results) {
                    const auto devices = results.find(QStringLiteral("devices"));
                    if (devices != results.end() && !(devices->toUInt() & kKeyboard)) return fail(kNotAllowed, true);
                    // A new session drops its first key (GNOME): a lone Shift is the one lost.
                    const QString error =
                        notifyKeys(bus_, handle_, {{kShiftKeycode, true}, {kShiftKeycode, false}}, options_.keyCallTimeoutMs,
                                   options_.keyGapMs);
                    if (!error.isEmpty()) return fail(QStringLiteral("The first key event failed: ") + error, false);
                    Logger::info(QStringLiteral("[keys] remote-desktop session ready"));
                    state_->set(State::Phase::Ready, handle_, {});
                });
    }

    void request(const QString& method, QVariantList args, QVariantMap options, int timeoutMs,
                 std::function<void(const QVariantMap&)> then) {
        PortalRequest::Call call;
        call.interface = kRemoteDesktop;
        call.method = method;
        call.args = std::move(args);
        call.options = std::move(options);
        call.timeout = std::chrono::milliseconds(timeoutMs);
        request_ = PortalRequest::start(
            bus_, std::move(call),
            [this, method, then = std::move(then)](const PortalResponse& response) {
                request_ = nullptr;
                if (response.ok()) return then(response.results);
                // Start answered 1: the user said no (or closed the dialog).
                if (method == QLatin1String("Start") && response.outcome == PortalResponse::Outcome::Cancelled)
                    return fail(kNotAllowed, true);
                fail(response.error.isEmpty()
                         ? QStringLiteral("The desktop portal ended %1 with code %2.").arg(method).arg(response.code)
                         : response.error,
                     false);
            },
            this);
    }

    void endRequest() {
        if (request_) request_->cancel();
        request_ = nullptr;
    }

    void closeSession() {
        if (handle_.isEmpty()) return;
        bus_.disconnect(Portal::kService, handle_, Portal::kSessionInterface, QStringLiteral("Closed"), this,
                        SLOT(onClosed(QDBusMessage)));
        closePortalSession(bus_, handle_);
        handle_.clear();
    }

    void fail(const QString& reason, bool refused) {
        endRequest();
        // An unanswered Start keeps its dialog up until the session goes.
        closeSession();
        Logger::error(QStringLiteral("[keys] remote-desktop session: ") + reason);
        state_->set(refused ? State::Phase::Refused : State::Phase::Closed, {}, reason);
    }

    QDBusConnection bus_;
    Options options_;
    std::shared_ptr<State> state_;
    QPointer<PortalRequest> request_;
    QString handle_;
};

RemoteDesktopKeySynthesizer::RemoteDesktopKeySynthesizer(QDBusConnection bus)
    : RemoteDesktopKeySynthesizer(std::move(bus), Options{}) {}

RemoteDesktopKeySynthesizer::RemoteDesktopKeySynthesizer(QDBusConnection bus, Options options)
    : bus_(std::move(bus)), options_(options), state_(std::make_shared<State>()), thread_(new QThread) {
    thread_->setObjectName(QStringLiteral("remote-desktop"));
    session_ = new Session(bus_, options_, state_);
    session_->moveToThread(thread_);
    thread_->start();
}

RemoteDesktopKeySynthesizer::~RemoteDesktopKeySynthesizer() {
    // The session and its portal requests live on their thread: they end there, not here.
    runAndWait(session_, [session = session_] {
        session->shutdown();
        delete session;
    });
    thread_->quit();
    thread_->wait();
    delete thread_;
}

bool RemoteDesktopKeySynthesizer::available(QDBusConnection bus) {
    return portalInterfaceVersion(bus, kRemoteDesktop, std::chrono::milliseconds(3000)).has_value();
}

bool RemoteDesktopKeySynthesizer::fail(const QString& reason) {
    failure_ = reason;
    Logger::error(QStringLiteral("[keys] stroke not sent: ") + reason);
    return false;
}

QString RemoteDesktopKeySynthesizer::failureReason() const { return failure_; }

void RemoteDesktopKeySynthesizer::openIfClosed() {
    if (state_->phase != State::Phase::Closed) return;
    state_->phase = State::Phase::Opening;
    QMetaObject::invokeMethod(session_, "open", Qt::QueuedConnection);
}

void RemoteDesktopKeySynthesizer::prepare() {
    std::lock_guard lock(state_->mutex);
    openIfClosed();
}

bool RemoteDesktopKeySynthesizer::post(KeyStroke stroke) {
    QString session;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->phase == State::Phase::Refused) {
            lock.unlock();
            return fail(kNotAllowed);
        }
        openIfClosed();
        const bool settled = state_->changed.wait_for(lock, std::chrono::milliseconds(options_.sessionWaitMs),
                                                      [this] { return state_->phase != State::Phase::Opening; });
        if (!settled) {
            lock.unlock();
            return fail(QStringLiteral(
                "The desktop has not yet let Talvaron type into other applications: answer its question, then "
                "dictate again."));
        }
        if (state_->phase != State::Phase::Ready) {
            // Both read under the lock: the portal thread may change them the moment it is let go.
            const bool refused = state_->phase == State::Phase::Refused;
            const QString reason = state_->reason;
            lock.unlock();
            return fail(refused ? kNotAllowed : QStringLiteral("Talvaron could not type into other applications: ") + reason);
        }
        session = state_->session;
    }
    const QString error =
        notifyKeys(bus_, session, eventsOf(stroke, options_.keycodeOf), options_.keyCallTimeoutMs, options_.keyGapMs);
    if (!error.isEmpty()) {
        // A session the portal no longer knows is opened anew at the next stroke.
        {
            std::lock_guard lock(state_->mutex);
            if (state_->phase == State::Phase::Ready && state_->session == session) state_->phase = State::Phase::Closed;
        }
        QMetaObject::invokeMethod(session_, "shutdown", Qt::QueuedConnection);
        return fail(QStringLiteral("Talvaron could not type into other applications: ") + error);
    }
    failure_.clear();
    return true;
}

RemoteDesktopStrokeRouter::RemoteDesktopStrokeRouter(std::unique_ptr<KeySynthesizer> xtest,
                                                     std::unique_ptr<KeySynthesizer> portal,
                                                     std::function<bool()> targetIsX11)
    : xtest_(std::move(xtest)), portal_(std::move(portal)), targetIsX11_(std::move(targetIsX11)) {}

void RemoteDesktopStrokeRouter::prepare() {
    if (portal_) portal_->prepare();
}

bool RemoteDesktopStrokeRouter::post(KeyStroke stroke) {
    last_ = (xtest_ && targetIsX11_ && targetIsX11_()) || !portal_ ? xtest_.get() : portal_.get();
    return last_ && last_->post(stroke);
}

QString RemoteDesktopStrokeRouter::failureReason() const { return last_ ? last_->failureReason() : QString(); }

}  // namespace tv::wayland

#include "RemoteDesktopKeySynthesizer.moc"
