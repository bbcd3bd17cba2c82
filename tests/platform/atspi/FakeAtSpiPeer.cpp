// A small accessible application on a private bus, answering the AT-SPI calls our layer makes the
// way GTK does: text offsets count code points.
//
//   tv_fake_atspi_peer ADDRESS registry|app
//
// "registry" also owns org.a11y.atspi.Registry and lists itself and every application that embeds
// itself later; "app" embeds itself in that registry. Prints "ready <unique name>" once it is on
// the bus, "event <name>" for each RegisterEvent the registry receives and "call GetText" for
// each text transfer. Commands on standard
// input, each answered "ok":
//   text BASE64        the entry's text (UTF-8); the caret goes to 0
//   select START END   the entry's selection in code points; START == END is a bare caret
//   focus NAME [quiet] moves FOCUSED to entry, password or none; quiet sends no focus event
// The tree: root (application) > window (frame, ACTIVE) > rows (list, MANAGES_DESCENDANTS, 1000
// list items) and panel (panel) > entry (entry), password (password text).

#include "support/TargetLines.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QSocketNotifier>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

struct Reference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference) {
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference) {
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(Reference)

namespace {

const QString kBase = QStringLiteral("/org/a11y/atspi/accessible/");
const QString kRootPath = kBase + QStringLiteral("root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kRegistryService = QStringLiteral("org.a11y.atspi.Registry");

constexpr quint64 kActive = quint64(1) << 1;
constexpr quint64 kEditable = quint64(1) << 7;
constexpr quint64 kFocusable = quint64(1) << 11;
constexpr quint64 kFocused = quint64(1) << 12;
constexpr quint64 kManagesDescendants = quint64(1) << 31;
constexpr int kRows = 1000;

QVariant references(const QList<Reference>& list) { return QVariant::fromValue(list); }

struct Node {
    QString roleName;
    uint role = 0;
    quint64 state = 0;
    QStringList interfaces{kAccessible};
    QStringList children;                            // names under kBase
    QString text;                                    // for text elements
    qsizetype selectionStart = 0, selectionEnd = 0;  // code points
};

class Application final : public QDBusVirtualObject {
public:
    explicit Application(QDBusConnection connection) : connection_(std::move(connection)) {
        nodes_[QStringLiteral("root")] = {
            QStringLiteral("application"), 75, 0, {kAccessible}, {QStringLiteral("window")}};
        nodes_[QStringLiteral("window")] = {QStringLiteral("frame"),
                                            23,
                                            kActive,
                                            {kAccessible},
                                            {QStringLiteral("rows"), QStringLiteral("panel")}};
        Node rows{QStringLiteral("list"), 31, kManagesDescendants};
        for (int i = 0; i < kRows; ++i) {
            const QString name = QStringLiteral("row%1").arg(i);
            rows.children.append(name);
            nodes_[name] = {QStringLiteral("list item"), 32, kFocusable};
        }
        nodes_[QStringLiteral("rows")] = rows;
        nodes_[QStringLiteral("panel")] = {QStringLiteral("panel"),
                                           39,
                                           0,
                                           {kAccessible},
                                           {QStringLiteral("entry"), QStringLiteral("password")}};
        const QStringList textInterfaces{kAccessible, kText, kEditableText};
        nodes_[QStringLiteral("entry")] = {QStringLiteral("entry"), 79, kEditable | kFocusable,
                                           textInterfaces};
        nodes_[QStringLiteral("password")] = {
            QStringLiteral("password text"), 40, kEditable | kFocusable, textInterfaces, {},
            QStringLiteral("hunter2")};
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString path = message.path();
        const auto node = nodes_.find(path.startsWith(kBase) ? path.mid(kBase.size()) : QString());
        if (node == nodes_.end()) return false;
        QDBusMessage reply = answer(*node, message);
        connection.send(reply.type() == QDBusMessage::InvalidMessage
                            ? message.createErrorReply(QDBusError::UnknownMethod, message.member())
                            : reply);
        return true;
    }

    void setText(const QString& text) {
        Node& entry = nodes_[QStringLiteral("entry")];
        entry.text = text;
        entry.selectionStart = entry.selectionEnd = 0;
    }
    void select(qsizetype start, qsizetype end) {
        Node& entry = nodes_[QStringLiteral("entry")];
        entry.selectionStart = start;
        entry.selectionEnd = end;
    }
    void focus(const QString& name, bool quiet) {
        for (auto node = nodes_.begin(); node != nodes_.end(); ++node) {
            const bool focused = node.key() == name;
            if (bool(node->state & kFocused) == focused) continue;
            node->state = focused ? node->state | kFocused : node->state & ~kFocused;
            if (!quiet) stateChanged(node.key(), focused);
        }
    }

private:
    void stateChanged(const QString& name, bool focused) {
        QDBusMessage signal = QDBusMessage::createSignal(
            kBase + name, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
        signal << QStringLiteral("focused") << int(focused) << 0 << QVariant::fromValue(QDBusVariant(0))
               << QVariantMap();
        connection_.send(signal);
    }

    QDBusMessage answer(const Node& node, const QDBusMessage& message) const {
        const QString interface = message.interface();
        const QString method = message.member();
        const QVariantList arguments = message.arguments();
        if (interface == kAccessible) {
            if (method == QLatin1String("GetRoleName")) return message.createReply(node.roleName);
            if (method == QLatin1String("GetRole")) return message.createReply(node.role);
            if (method == QLatin1String("GetInterfaces")) return message.createReply(node.interfaces);
            if (method == QLatin1String("GetState")) {
                const QList<uint> words{uint(node.state), uint(node.state >> 32)};
                return message.createReply(QVariant::fromValue(words));
            }
            if (method == QLatin1String("GetChildren")) {
                QList<Reference> children;
                for (const QString& child : node.children)
                    children.append({connection_.baseService(), QDBusObjectPath(kBase + child)});
                return message.createReply(references(children));
            }
        }
        if (!node.interfaces.contains(kText)) return {};
        const QList<uint> points = node.text.toUcs4();
        const qsizetype count = points.size();
        if (interface == kText) {
            if (method == QLatin1String("GetText")) {
                tv::test::sayLine("call GetText");
                const qsizetype start = std::clamp<qsizetype>(arguments.value(0).toInt(), 0, count);
                qsizetype end = arguments.value(1).toInt();
                if (end < 0 || end > count) end = count;
                if (end < start) end = start;
                const QString text = QString::fromUcs4(
                    reinterpret_cast<const char32_t*>(points.constData()) + start, end - start);
                return message.createReply(text);
            }
            if (method == QLatin1String("GetNSelections"))
                return message.createReply(int(node.selectionStart != node.selectionEnd));
            if (method == QLatin1String("GetSelection")) {
                QDBusMessage reply = message.createReply();
                reply << int(node.selectionStart) << int(node.selectionEnd);
                return reply;
            }
        }
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && method == QLatin1String("Get") &&
            arguments.value(0).toString() == kText) {
            const QString property = arguments.value(1).toString();
            if (property == QLatin1String("CharacterCount"))
                return message.createReply(QVariant::fromValue(QDBusVariant(int(count))));
            if (property == QLatin1String("CaretOffset"))
                return message.createReply(QVariant::fromValue(QDBusVariant(int(node.selectionEnd))));
        }
        return {};
    }

    QDBusConnection connection_;
    QHash<QString, Node> nodes_;
};

// The desktop's root, whose children are the applications, and the event registry.
class Registry final : public QDBusVirtualObject {
public:
    QList<Reference> applications;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString method = message.member();
        QDBusMessage reply;
        if (message.path() == kRootPath && method == QLatin1String("GetChildren")) {
            reply = message.createReply(references(applications));
        } else if (message.path() == kRootPath && method == QLatin1String("Embed")) {
            Reference application;
            message.arguments().value(0).value<QDBusArgument>() >> application;
            applications.append(application);
            reply = message.createReply(
                QVariant::fromValue(Reference{kRegistryService, QDBusObjectPath(kRootPath)}));
        } else if (message.path() == QLatin1String("/org/a11y/atspi/registry") &&
                   method == QLatin1String("RegisterEvent")) {
            tv::test::sayLine("event " + message.arguments().value(0).toString().toUtf8());
            reply = message.createReply();
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, method);
        }
        connection.send(reply);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: tv_fake_atspi_peer ADDRESS registry|app\n", stderr);
        return 2;
    }
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    const QString address = arguments[1];
    const bool ownsRegistry = arguments[2] == QLatin1String("registry");

    // The registry and the application are separate connections, as they are separate programs
    // on a desktop: both serve a root at the same path.
    Registry registry;
    if (ownsRegistry) {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("registry"));
        if (!bus.isConnected() || !bus.registerService(kRegistryService) ||
            !bus.registerVirtualObject(QStringLiteral("/org/a11y/atspi"), &registry,
                                       QDBusConnection::SubPath))
            return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("application"));
    if (!bus.isConnected()) return 1;
    Application application(bus);
    if (!bus.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible"), &application,
                                   QDBusConnection::SubPath))
        return 1;
    const Reference self{bus.baseService(), QDBusObjectPath(kRootPath)};
    if (ownsRegistry) {
        registry.applications.append(self);
    } else {
        QDBusMessage embed = QDBusMessage::createMethodCall(
            kRegistryService, kRootPath, QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
        embed << QVariant::fromValue(self);
        if (bus.call(embed, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) return 1;
    }
    tv::test::sayLine("ready " + bus.baseService().toUtf8());

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            const QByteArray& verb = words.value(0);
            if (verb == "text") {
                application.setText(QString::fromUtf8(QByteArray::fromBase64(words.value(1))));
            } else if (verb == "select") {
                application.select(words.value(1).toInt(), words.value(2).toInt());
            } else if (verb == "focus") {
                application.focus(QString::fromUtf8(words.value(1)), words.value(2) == "quiet");
            } else {
                tv::test::sayLine("unknown " + verb);
                continue;
            }
            tv::test::sayLine("ok");
        }
    });
    return app.exec();
}
