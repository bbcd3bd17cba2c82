/*
 * Carries out single calls to the desktop portal, whose real answer comes as a later Response
 * signal and not as the method's reply. A request works out the object path of that signal from
 * its own token, subscribes, sends the call and then waits for whichever comes first: the signal,
 * an error reply or its timer. All three end in finish(), which lets only the first one through,
 * unsubscribes, schedules deletion and runs the callback. The free functions build the object
 * paths and tokens, read an interface's version and close sessions.
 */
#include "platform/wayland/PortalRequest.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>

#include <atomic>

namespace tv::wayland {

QString senderPathElement(const QString& uniqueName) {
    QString element = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    element.replace(QLatin1Char('.'), QLatin1Char('_'));
    return element;
}

// For sender ":1.42" and token "t_1" the path ends in "/request/1_42/t_1". It must match the path
// the portal builds from the same two parts, or the Response is missed.
QString requestPath(const QString& uniqueName, const QString& handleToken) {
    return Portal::kObjectPath + QStringLiteral("/request/") + senderPathElement(uniqueName) + QLatin1Char('/') +
           handleToken;
}

QString sessionTokenPath(const QString& uniqueName, const QString& sessionToken) {
    return Portal::kObjectPath + QStringLiteral("/session/") + senderPathElement(uniqueName) + QLatin1Char('/') +
           sessionToken;
}

QString sessionTokenPath(const QDBusConnection& bus, const QString& sessionToken) {
    return sessionTokenPath(bus.baseService(), sessionToken);
}

QString newHandleToken() {
    // The counter keeps our own tokens apart; the random part those of another library in this
    // process that counts the same way.
    static std::atomic<quint64> counter{0};
    static const QString salt = QString::number(QRandomGenerator::global()->generate(), 16);
    // The salt is drawn once per process and the counter starts at 1: with salt "3f" the tokens
    // run "talvaron_3f_1", "talvaron_3f_2". The atomic increment gives different numbers to
    // callers on different threads.
    return QStringLiteral("talvaron_%1_%2").arg(salt).arg(++counter);
}

std::optional<uint> portalInterfaceVersion(const QDBusConnection& bus, const QString& interface,
                                           std::chrono::milliseconds timeout, const QString& service) {
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(service, Portal::kObjectPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    // Properties.Get wraps its value in a D-Bus variant, which has to be unpacked before the
    // number can be read.
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const uint version = value.toUInt(&ok);
    // A value that is no number, or is 0, counts as no version, so callers can take has_value() as
    // "the interface is there".
    if (!ok || version == 0) return std::nullopt;
    return version;
}

void closePortalSession(const QDBusConnection& bus, const QString& sessionHandle, const QString& service) {
    if (!bus.isConnected() || sessionHandle.isEmpty()) return;
    bus.send(QDBusMessage::createMethodCall(service, sessionHandle, Portal::kSessionInterface,
                                            QStringLiteral("Close")));
}

// The callback does not run before this returns, even with no bus connection. The request deletes
// itself when done, so a caller that keeps the pointer needs a QPointer.
PortalRequest* PortalRequest::start(QDBusConnection bus, Call call, Callback done, QObject* parent) {
    auto* request = new PortalRequest(std::move(bus), std::move(call), std::move(done), parent);
    request->send();
    return request;
}

PortalRequest::PortalRequest(QDBusConnection bus, Call call, Callback done, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), call_(std::move(call)), done_(std::move(done)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Tells the portal to drop the request, which may still have a dialog open, before the
        // failure is reported.
        closeRequest();
        PortalResponse r;
        r.outcome = PortalResponse::Outcome::TimedOut;
        // The bound is kept in milliseconds and shown in seconds: 30000 reads "30 s".
        r.error = QStringLiteral("The desktop portal did not answer %1 within %2 s.")
                      .arg(call_.method)
                      .arg(static_cast<double>(call_.timeout.count()) / 1000.0);
        finish(std::move(r));
    });
}

PortalRequest::~PortalRequest() {
    for (const QString& path : std::as_const(watched_)) unwatch(path);
}

void PortalRequest::send() {
    const QString token = newHandleToken();
    // The path is known before the call is made because it depends only on our bus name and the
    // token, which is what allows subscribing first.
    path_ = requestPath(bus_.baseService(), token);
    timer_.start(call_.timeout);
    if (!bus_.isConnected()) {
        // Reported from the event loop, never from inside start().
        QMetaObject::invokeMethod(
            this,
            [this] {
                PortalResponse r;
                r.error = QStringLiteral("The session bus is not connected.");
                finish(std::move(r));
            },
            Qt::QueuedConnection);
        return;
    }
    watch(path_);

    QDBusMessage message = QDBusMessage::createMethodCall(call_.service, call_.objectPath, call_.interface, call_.method);
    QVariantList args = call_.args;
    QVariantMap options = call_.options;
    // The portal builds its Request path from this token. The options map goes in as the last
    // argument, after the call's own.
    options.insert(QStringLiteral("handle_token"), token);
    args.append(options);
    message.setArguments(args);

    // This timeout bounds only the method's reply; timer_ bounds the whole wait, including the
    // Response. As a child of the request, the watcher goes away with it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, static_cast<int>(call_.timeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // The Response can overtake the reply. The request is then finished and only waiting for
        // its deletion.
        if (finished_) return;
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            unwatch(path_);
            PortalResponse r;
            // Both error types mean silence and are reported as a timeout. Other errors keep the
            // default outcome, CallFailed.
            if (reply.error().type() == QDBusError::NoReply || reply.error().type() == QDBusError::Timeout) {
                r.outcome = PortalResponse::Outcome::TimedOut;
                r.error = QStringLiteral("The desktop portal did not answer %1.").arg(call_.method);
            } else {
                r.error = QStringLiteral("The desktop portal refused %1: %2")
                              .arg(call_.method, reply.error().message());
            }
            finish(std::move(r));
            return;
        }
        // Portals before 0.9 chose the path themselves.
        const QString handle = reply.value().path();
        if (!handle.isEmpty() && handle != path_) {
            // The subscription moves to the path the portal chose, and path_ with it, as
            // onResponse() and closeRequest() go by path_.
            unwatch(path_);
            path_ = handle;
            watch(path_);
        }
    });
}

bool PortalRequest::watch(const QString& path) {
    if (watched_.contains(path)) return true;
    const bool ok = bus_.connect(call_.service, path, Portal::kRequestInterface, QStringLiteral("Response"), this,
                                 SLOT(onResponse(QDBusMessage)));
    // Only subscriptions that succeeded are listed, so unwatch() has a matching connect for each
    // path it removes.
    if (ok) watched_.append(path);
    return ok;
}

void PortalRequest::unwatch(const QString& path) {
    if (!watched_.removeOne(path)) return;
    bus_.disconnect(call_.service, path, Portal::kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
}

void PortalRequest::onResponse(const QDBusMessage& signal) {
    // Drops signals for a path the request has since moved away from, and those that arrive after
    // it has ended.
    if (finished_ || signal.path() != path_) return;
    const QVariantList args = signal.arguments();
    PortalResponse r;
    r.code = args.value(0).toUInt();
    // The map arrives still marshalled as a QDBusArgument, so qdbus_cast has to unpack it.
    if (args.size() > 1) r.results = qdbus_cast<QVariantMap>(args.at(1));
    switch (r.code) {
    case 0: r.outcome = PortalResponse::Outcome::Success; break;
    case 1: r.outcome = PortalResponse::Outcome::Cancelled; break;
    default: r.outcome = PortalResponse::Outcome::Ended; break;
    }
    finish(std::move(r));
}

// Ends the request without going through finish(). Until the deferred deletion, finished_ makes
// late signals and replies do nothing.
void PortalRequest::cancel() {
    if (finished_) return;
    closeRequest();
    finished_ = true;
    timer_.stop();
    // Releases at once whatever the callback has captured.
    done_ = nullptr;
    deleteLater();
}

void PortalRequest::closeRequest() {
    if (!bus_.isConnected() || path_.isEmpty()) return;
    bus_.send(QDBusMessage::createMethodCall(call_.service, path_, Portal::kRequestInterface, QStringLiteral("Close")));
}

void PortalRequest::finish(PortalResponse response) {
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    // Walks a copy, because unwatch() removes entries from watched_.
    for (const QString& path : QStringList(watched_)) unwatch(path);
    // Moved into a local, so the callable stays alive even if the callback destroys this request.
    Callback done = std::move(done_);
    done_ = nullptr;
    deleteLater();
    // Nothing of this object is touched after the callback: it may destroy our parent.
    if (done) done(response);
}

}  // namespace tv::wayland
