#include "support/TrayHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace tv::test {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

constexpr int kCallTimeoutMs = 5000;

// Waits with this thread's events turning, as BlockWithGui would; but Qt 6.4's BlockWithGui loses a
// reply that lands before it has hooked up its own loop, and then waits past its time-out for good
// (seen under load and under ASan). The watcher checks for a reply already in under the call's lock,
// and the loop has a deadline of its own.
QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kCallTimeoutMs + 1000, &loop, &QEventLoop::quit);
        if (!pending.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!pending.isFinished())
        return message.createErrorReply(QDBusError::Timeout, QStringLiteral("no reply from %1").arg(service));
    return pending.reply();
}

QVariant readProperty(const QString& service, const QString& path, const QString& interface, const QString& name) {
    const QDBusMessage reply =
        call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

TrayHost::MenuNode readNode(const QDBusArgument& arg) {
    TrayHost::MenuNode node;
    QVariantMap properties;
    arg.beginStructure();
    arg >> node.id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        node.children.append(readNode(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    node.label = properties.value(QStringLiteral("label")).toString().replace(QLatin1String("__"), QLatin1String("_"));
    node.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    return node;
}

QString menuPath(const QString& service) {
    const QVariant menu = readProperty(service, kItemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu"));
    return menu.value<QDBusObjectPath>().path();
}

}  // namespace

StatusNotifierWatcherAdaptor::StatusNotifierWatcherAdaptor(TrayHost* host) : QDBusAbstractAdaptor(host), host_(host) {}

void StatusNotifierWatcherAdaptor::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
    host_->registerItem(name);
    emit StatusNotifierItemRegistered(name);
}

TrayHost::TrayHost() { new StatusNotifierWatcherAdaptor(this); }

TrayHost::~TrayHost() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    bus.unregisterService(kWatcher);
}

bool TrayHost::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAdaptors))
        return false;
    registered_ = bus.registerService(kWatcher);
    return registered_;
}

void TrayHost::registerItem(const QString& service) {
    if (!items_.contains(service)) items_.append(service);
}

std::optional<QString> TrayHost::toolTip(const QString& service) const {
    const QVariant value = readProperty(service, kItemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    arg.beginArray();
    while (!arg.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> width >> height >> bytes;
        arg.endStructure();
    }
    arg.endArray();
    arg >> title >> text;
    arg.endStructure();
    return title;
}

std::optional<TrayHost::MenuNode> TrayHost::openMenu(const QString& service) const {
    const QString path = menuPath(service);
    if (path.isEmpty()) return std::nullopt;
    call(service, path, kMenuInterface, QStringLiteral("AboutToShow"), {0});
    return layout(service);
}

bool TrayHost::activate(const QString& service) const {
    const QDBusMessage reply =
        call(service, kItemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), {0, 0});
    return reply.type() == QDBusMessage::ReplyMessage;
}

std::optional<TrayHost::MenuNode> TrayHost::layout(const QString& service) const {
    const QString path = menuPath(service);
    if (path.isEmpty()) return std::nullopt;
    const QDBusMessage reply = call(service, path, kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList{}});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return std::nullopt;
    return readNode(reply.arguments().at(1).value<QDBusArgument>());
}

bool TrayHost::click(const QString& service, const QStringList& labels) const {
    const auto root = openMenu(service);
    if (!root) return false;
    const MenuNode* node = &*root;
    for (const QString& label : labels) {
        const MenuNode* next = nullptr;
        for (const MenuNode& child : node->children)
            if (child.label == label) next = &child;
        if (!next) return false;
        node = next;
    }
    const QDBusMessage reply = call(service, menuPath(service), kMenuInterface, QStringLiteral("Event"),
                                    {node->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tv::test
