#pragma once

// Reads and drives another process's widgets over AT-SPI the way a screen reader does: roles,
// names, states, actions and text, by calls on the accessibility bus alone.
#include "platform/atspi/AtSpiAccessibility.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace tv::test {

// AT-SPI state numbers (atspi-constants.h). Qt 6.4's bridge sends neither "checkable" nor
// "has popup"; the roles say as much.
enum AtSpiState { Checked = 4, Collapsed = 5, Enabled = 8, Expandable = 9, Expanded = 10, Selected = 23, Visible = 30 };

class AtSpiDriver {
public:
    // How long a call waits for the program's answer: it answers once what the call started has
    // run, which takes seconds under the sanitizers on a busy machine.
    static constexpr int kAnswerMs = 15000;

    struct Node {
        AccessibleElement element;
        QString role;
        QString name;
    };

    // Connected to the session's accessibility bus; false when there is none.
    bool connect() {
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        if (!address.isValid()) return false;
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address.value(), kConnection));
        accessibility.start();
        return bus_->isConnected();
    }
    ~AtSpiDriver() {
        if (bus_) QDBusConnection::disconnectFromBus(kConnection);
    }

    QVariant property(const AccessibleElement& e, const char* interface, const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.freedesktop.DBus.Properties", "Get");
        call << QString::fromLatin1(interface) << QString::fromLatin1(name);
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QString name(const AccessibleElement& e) { return property(e, "org.a11y.atspi.Accessible", "Name").toString(); }
    QString description(const AccessibleElement& e) {
        return property(e, "org.a11y.atspi.Accessible", "Description").toString();
    }
    QString text(const AccessibleElement& e) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Text", "GetText");
        call << 0 << -1;
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }
    // EditableText.SetTextContents, as a dictation or braille tool puts text in.
    bool setText(const AccessibleElement& e, const QString& value) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.EditableText", "SetTextContents");
        call << value;
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }
    QSet<int> states(const AccessibleElement& e) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Accessible", "GetState");
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        QSet<int> out;
        if (reply.type() != QDBusMessage::ReplyMessage) return out;
        QList<uint> words;
        reply.arguments().value(0).value<QDBusArgument>() >> words;
        for (int w = 0; w < words.size(); ++w)
            for (int bit = 0; bit < 32; ++bit)
                if (words.at(w) & (1u << bit)) out.insert(w * 32 + bit);
        return out;
    }
    QStringList actions(const AccessibleElement& e) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Action", "GetActions");
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        QStringList out;
        if (reply.type() != QDBusMessage::ReplyMessage) return out;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString action, about, keys;
            list.beginStructure();
            list >> action >> about >> keys;
            list.endStructure();
            out << action;
        }
        list.endArray();
        return out;
    }
    // Runs the named action (the first one when unnamed) by its index, as a screen reader does.
    bool doAction(const AccessibleElement& e, const QString& action = QString()) {
        const QStringList all = actions(e);
        const int index = action.isEmpty() ? (all.isEmpty() ? -1 : 0) : int(all.indexOf(action));
        if (index < 0) return false;
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Action", "DoAction");
        call << index;
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    // The children, also of a list that manages its descendants (Qt's bridge lists those only by
    // index).
    QList<AccessibleElement> children(const AccessibleElement& e) {
        QList<AccessibleElement> out = accessibility.children(e);
        if (!out.isEmpty()) return out;
        const int count = std::min(property(e, "org.a11y.atspi.Accessible", "ChildCount").toInt(), 500);
        for (int i = 0; i < count; ++i) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Accessible", "GetChildAtIndex");
            call << i;
            const QDBusMessage reply = bus_->call(call, QDBus::Block, kAnswerMs);
            if (reply.type() != QDBusMessage::ReplyMessage) break;
            QString service;
            QDBusObjectPath path;
            const QDBusArgument reference = reply.arguments().value(0).value<QDBusArgument>();
            reference.beginStructure();
            reference >> service >> path;
            reference.endStructure();
            out.append(AccessibleElement{service, path.path()});
        }
        return out;
    }

    // Every element under `root`, breadth first.
    QList<Node> tree(const AccessibleElement& root) {
        QList<Node> out;
        QList<AccessibleElement> queue{root};
        while (!queue.isEmpty() && out.size() < 2000) {
            const AccessibleElement e = queue.takeFirst();
            out.append({e, accessibility.role(e).value_or(QString()), name(e)});
            queue.append(children(e));
        }
        return out;
    }
    std::optional<Node> find(const AccessibleElement& root, const QString& role, const QString& name) {
        for (const Node& n : tree(root))
            if (n.role == role && n.name == name) return n;
        return std::nullopt;
    }
    static QString dump(const QList<Node>& nodes) {
        QStringList lines;
        for (const Node& n : nodes) lines << n.role + ": " + n.name;
        return lines.join(u'\n');
    }

    atspi::AtSpiAccessibility accessibility{[] { return std::optional<qint64>(); }};

private:
    static constexpr const char* kConnection = "atspi-driver";
    std::unique_ptr<QDBusConnection> bus_;
};

}  // namespace tv::test
