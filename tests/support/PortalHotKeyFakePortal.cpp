/*
 * Stands in for the desktop portal's shortcut service on a given bus. Qt passes each incoming
 * D-Bus call to handleMessage, which records it and replies with a request path; the result
 * follows as a Response signal on that path. CreateSession stores the session handle that
 * activate() and deactivate() use by default, so it has to come before them unless they are given
 * a handle.
 */
#include "support/PortalHotKeyFakePortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace tv::test {

using wayland::Portal::kObjectPath;
using wayland::PortalHotKeyBackend;

namespace {
// Gives each instance its own connection name, as Qt would hand back the existing connection for a
// name already in use.
int counter = 0;

// The shortcut list inside a variant or as a bare argument, and its D-Bus signature.
wayland::PortalShortcuts shortcutsOf(const QVariant& value, QString* signature) {
    const QVariant inner = value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    // A missing list or one of another type gives an empty result and leaves the signature as it
    // was.
    if (!inner.canConvert<QDBusArgument>()) return {};
    // The signature is read before the list, because extracting moves the argument's read position
    // on.
    const QDBusArgument argument = inner.value<QDBusArgument>();
    *signature = argument.currentSignature();
    wayland::PortalShortcuts list;
    argument >> list;
    return list;
}
}  // namespace

PortalHotKeyFakePortal::PortalHotKeyFakePortal(const QString& address)
    : connectionName_(QStringLiteral("tv-fake-shortcuts-portal-%1").arg(++counter)) {
    // Must precede any extraction or sending of shortcut lists, which need their D-Bus types
    // registered.
    wayland::registerPortalShortcutTypes();
    bus_ = QDBusConnection::connectToBus(address, connectionName_);
    // The object is registered before the service name, so whoever sees the name can already call
    // it. SubPath also brings in calls to paths below kObjectPath, such as Close on a request or
    // session. Any failing step leaves serving_ false.
    serving_ = bus_.isConnected() && bus_.registerVirtualObject(kObjectPath, this, QDBusConnection::SubPath) &&
               bus_.registerService(wayland::Portal::kService);
}

PortalHotKeyFakePortal::~PortalHotKeyFakePortal() {
    bus_.unregisterObject(kObjectPath);
    QDBusConnection::disconnectFromBus(connectionName_);
}

QString PortalHotKeyFakePortal::introspect(const QString&) const { return {}; }

// True tells Qt the call was dealt with here, error replies included; false leaves it unhandled.
bool PortalHotKeyFakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
        // Version 0 acts as a portal without this interface.
        if (args.value(0).toString() != PortalHotKeyBackend::kInterface || version == 0) {
            bus_.send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
        } else {
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
        }
        return true;
    }
    // Handled before the interface check below, since Close arrives on the request or session
    // interface.
    if (member == QLatin1String("Close")) {
        (message.interface() == wayland::Portal::kRequestInterface ? closedRequests : closedSessions)
            .append(message.path());
        bus_.send(message.createReply());
        return true;
    }
    if (message.interface() != PortalHotKeyBackend::kInterface) return false;

    Call call;
    call.method = member;
    call.signature = message.signature();
    // Options are the last argument of both methods; without arguments this gives an empty map.
    call.options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
    QVariantMap results;
    if (member == QLatin1String("CreateSession")) {
        call.shortcuts = shortcutsOf(call.options.value(QStringLiteral("shortcuts")), &call.shortcutsSignature);
        // Built from the caller's bus name and its own token. A later CreateSession replaces it.
        sessionHandle_ = wayland::sessionTokenPath(message.service(),
                                                   call.options.value(QStringLiteral("session_handle_token")).toString());
        results.insert(QStringLiteral("session_handle"), sessionHandle_);
    } else if (member == QLatin1String("BindShortcuts")) {
        call.sessionHandle = args.value(0).value<QDBusObjectPath>().path();
        call.shortcuts = shortcutsOf(args.value(1), &call.shortcutsSignature);
        // Every requested shortcut is echoed back as bound.
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(call.shortcuts));
    } else {
        bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }
    calls.append(call);
    const QString request =
        wayland::requestPath(message.service(), call.options.value(QStringLiteral("handle_token")).toString());
    // The reply goes out before the signal, so the caller gets the request path before its
    // Response. With answer off, the call is recorded but no Response follows.
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (answer) respond(request, results);
    return true;
}

void PortalHotKeyFakePortal::respond(const QString& requestPath, const QVariantMap& results) {
    QDBusMessage signal =
        QDBusMessage::createSignal(requestPath, wayland::Portal::kRequestInterface, QStringLiteral("Response"));
    // Response code 0 means success; it must be unsigned to match the signal's signature.
    signal << 0u << results;
    bus_.send(signal);
}

void PortalHotKeyFakePortal::activate(const QString& shortcutId, const QString& sessionHandle) {
    emitKey(QStringLiteral("Activated"), shortcutId, sessionHandle);
}

void PortalHotKeyFakePortal::deactivate(const QString& shortcutId, const QString& sessionHandle) {
    emitKey(QStringLiteral("Deactivated"), shortcutId, sessionHandle);
}

void PortalHotKeyFakePortal::emitKey(const QString& member, const QString& shortcutId, const QString& sessionHandle) {
    // An empty handle stands for the latest created session; passing another lets a signal name a
    // different one.
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, PortalHotKeyBackend::kInterface, member);
    // Timestamp 0, as KWin sends it.
    signal << QVariant::fromValue(QDBusObjectPath(sessionHandle.isEmpty() ? sessionHandle_ : sessionHandle))
           << shortcutId << QVariant::fromValue(qulonglong(0)) << QVariantMap();
    bus_.send(signal);
}

}  // namespace tv::test
