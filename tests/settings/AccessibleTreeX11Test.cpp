#include "platform/atspi/AtSpiAccessibility.h"

#include "settings/WindowTestSupport.h"
#include "support/TreePaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>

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
    for (const char* name : {"Show", "Delete", "Set as active", "Right Super"})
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

}  // namespace
}  // namespace tv
