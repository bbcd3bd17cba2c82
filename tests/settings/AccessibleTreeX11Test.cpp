#include "platform/atspi/AtSpiAccessibility.h"

#include "settings/WindowTestSupport.h"
#include "support/TreePaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusArgument>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace tv {
namespace {

struct Node {
    AccessibleElement element;
    QString role;
    QString name;
};

// Reads the settings window of the target process over AT-SPI, as a screen reader would.
class AccessibleTreeTest : public testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        target.setProcessEnvironment(env);
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.start(tv::test::buildTreePath(TALVARON_SETTINGS_WINDOW_TARGET), {});
        ASSERT_TRUE(target.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.canReadLine(); }, 10000));
        ASSERT_TRUE(target.readLine().startsWith("ready "));

        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        ASSERT_TRUE(address.isValid());
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address.value(), "settings-tree-test"));
        ASSERT_TRUE(bus->isConnected());
        accessibility.start();
    }
    void TearDown() override {
        if (bus) QDBusConnection::disconnectFromBus("settings-tree-test");
        target.closeWriteChannel();
        if (!target.waitForFinished(3000)) target.kill();
    }

    QVariant property(const AccessibleElement& e, const char* interface, const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.freedesktop.DBus.Properties", "Get");
        call << QString::fromLatin1(interface) << QString::fromLatin1(name);
        const QDBusMessage reply = bus->call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The AT-SPI states of an element, by their protocol numbers.
    QSet<int> states(const AccessibleElement& e) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Accessible", "GetState");
        const QDBusMessage reply = bus->call(call, QDBus::Block, 2000);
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
        const QDBusMessage reply = bus->call(call, QDBus::Block, 2000);
        QStringList out;
        if (reply.type() != QDBusMessage::ReplyMessage) return out;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name, description, keys;
            list.beginStructure();
            list >> name >> description >> keys;
            list.endStructure();
            out << name;
        }
        list.endArray();
        return out;
    }
    // Runs the named action as a screen reader does: by its index, through the bus.
    bool doAction(const AccessibleElement& e, const QString& name) {
        const int index = int(actions(e).indexOf(name));
        if (index < 0) return false;
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Action", "DoAction");
        call << index;
        const QDBusMessage reply = bus->call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }
    QString description(const AccessibleElement& e) {
        return property(e, "org.a11y.atspi.Accessible", "Description").toString();
    }
    std::optional<Node> findNode(const AccessibleElement& app, const QString& role, const QString& name) {
        for (const Node& n : tree(app))
            if (n.role == role && n.name == name) return n;
        return std::nullopt;
    }
    static QString dump(const QList<Node>& nodes) {
        QStringList lines;
        for (const Node& n : nodes) lines << n.role + ": " + n.name;
        return lines.join(u'\n');
    }
    // The element of that role and name, failing the test when there is none.
    AccessibleElement element(const AccessibleElement& app, const QString& role, const QString& name) {
        const std::optional<Node> n = findNode(app, role, name);
        EXPECT_TRUE(n) << role.toStdString() << " " << name.toStdString();
        return n ? n->element : AccessibleElement{};
    }
    std::optional<AccessibleElement> appWithWindow() {
        std::optional<AccessibleElement> app;
        const bool up = QTest::qWaitFor(
            [&] {
                app = accessibility.applicationElement(target.processId(), 1000);
                return app && findNode(*app, "radio button", "Set Deepgram as active").has_value();
            },
            10000);
        return up ? app : std::nullopt;
    }

    QString text(const AccessibleElement& e) {
        QDBusMessage call = QDBusMessage::createMethodCall(e.service, e.path, "org.a11y.atspi.Text", "GetText");
        call << 0 << -1;
        const QDBusMessage reply = bus->call(call, QDBus::Block, 2000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }
    // Every element under the application, breadth first.
    QList<Node> tree(const AccessibleElement& root) {
        QList<Node> out;
        QList<AccessibleElement> queue{root};
        while (!queue.isEmpty() && out.size() < 500) {
            const AccessibleElement e = queue.takeFirst();
            out.append({e, accessibility.role(e).value_or(QString()),
                        property(e, "org.a11y.atspi.Accessible", "Name").toString()});
            queue.append(accessibility.children(e));
        }
        return out;
    }

    QProcess target;
    std::unique_ptr<QDBusConnection> bus;
    atspi::AtSpiAccessibility accessibility{[] { return std::optional<qint64>(); }};
};

TEST_F(AccessibleTreeTest, IconOnlyButtonsAreNamedAndTheSecretIsNotExposed) {
    std::optional<AccessibleElement> app;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            app = accessibility.applicationElement(target.processId(), 1000);
            return app && !accessibility.children(*app).isEmpty();
        },
        10000));
    QList<Node> nodes;
    // The bridge fills the tree in as the window's widgets come up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            nodes = tree(*app);
            return std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.role == "password text"; });
        },
        10000));

    QStringList buttonNames;
    for (const Node& n : nodes) {
        if (!n.role.contains("button")) continue;
        EXPECT_FALSE(n.name.isEmpty()) << n.element.path.toStdString();
        buttonNames << n.name;
    }
    for (const char* name : {"Show", "Delete Deepgram", "Hotkey"})
        EXPECT_TRUE(buttonNames.contains(name)) << name << " in " << buttonNames.join(", ").toStdString();

    int secrets = 0;
    for (const Node& n : nodes) {
        EXPECT_FALSE(text(n.element).contains("4242")) << n.role.toStdString();
        EXPECT_FALSE(n.name.contains("4242"));
        if (n.role != "password text") continue;
        ++secrets;
        EXPECT_EQ(n.name, "API Key");
        EXPECT_FALSE(accessibility.value(n.element).value_or(QString()).contains("4242"));
    }
    EXPECT_EQ(secrets, 1);
}

// AT-SPI state numbers (atspi-constants.h). Qt 6.4's bridge sends neither "checkable" nor
// "has popup"; the roles say as much.
enum State { Checked = 4, Collapsed = 5, Enabled = 8, Expandable = 9, Expanded = 10 };

TEST_F(AccessibleTreeTest, EveryControlHasTheRoleNameAndStatesOfWhatItIs) {
    const std::optional<AccessibleElement> app = appWithWindow();
    ASSERT_TRUE(app) << "the window never showed its controls";
    struct Case {
        const char* role;
        const char* name;
        QSet<int> has;
        QSet<int> hasNot;
    };
    const Case cases[] = {
        {"frame", "Talvaron Preferences", {}, {}},
        {"heading", "General", {}, {}},
        {"heading", "Service", {}, {}},
        {"button menu", "Hotkey", {Enabled}, {}},
        {"combo box", "Input", {Enabled, Collapsed}, {Expanded}},
        {"push button", "Deepgram", {Expandable, Collapsed}, {Expanded}},
        {"radio button", "Set Deepgram as active", {Enabled}, {Checked}},
        {"push button", "Delete Deepgram", {Enabled}, {}},
        {"push button", "Verbatim", {Expandable, Collapsed}, {}},
        // Switched on but not switchable: checked, and disabled.
        {"check box", "Enable Verbatim", {Checked}, {Enabled}},
    };
    const QList<Node> nodes = tree(*app);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.name);
        const auto found = std::find_if(nodes.begin(), nodes.end(),
                                        [&](const Node& n) { return n.role == c.role && n.name == c.name; });
        ASSERT_NE(found, nodes.end()) << dump(nodes).toStdString();
        const QSet<int> s = states(found->element);
        for (int want : c.has) EXPECT_TRUE(s.contains(want)) << want;
        for (int unwanted : c.hasNot) EXPECT_FALSE(s.contains(unwanted)) << unwanted;
    }
    EXPECT_EQ(description(element(*app, "button menu", "Hotkey")), "Right Super");
    // Cards and rows are groups, not windows: only the window itself is a frame.
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.role == "frame"; }), 1);
}

TEST_F(AccessibleTreeTest, RowsExpandRadiosPressAndMenusOpenThroughTheBusAlone) {
    const std::optional<AccessibleElement> app = appWithWindow();
    ASSERT_TRUE(app) << "the window never showed its controls";

    const AccessibleElement header = element(*app, "push button", "Deepgram");
    EXPECT_TRUE(actions(header).contains("Expand"));
    ASSERT_TRUE(doAction(header, "Expand"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return states(header).contains(Expanded); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return findNode(*app, "label", "Model").has_value(); }, 5000));
    ASSERT_TRUE(doAction(header, "Collapse"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return states(header).contains(Collapsed); }, 5000));

    const AccessibleElement radio = element(*app, "radio button", "Set Deepgram as active");
    ASSERT_TRUE(doAction(radio, actions(radio).value(0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return states(radio).contains(Checked); }, 5000));
    // A disabled indicator does nothing, whatever is asked of it.
    const AccessibleElement check = element(*app, "check box", "Enable Verbatim");
    doAction(check, actions(check).value(0));
    QTest::qWait(200);
    EXPECT_TRUE(states(check).contains(Checked));

    // The hot-key menu opens from its action and an entry is picked by its own.
    const AccessibleElement hotKey = element(*app, "button menu", "Hotkey");
    ASSERT_TRUE(doAction(hotKey, "ShowMenu") || doAction(hotKey, "Press"));
    std::optional<Node> entry;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (entry = findNode(*app, "menu item", "Right Alt")).has_value(); }, 5000))
        << "the menu never opened";
    ASSERT_TRUE(doAction(entry->element, actions(entry->element).value(0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return description(hotKey) == "Right Alt"; }, 5000));
}

}  // namespace
}  // namespace tv
