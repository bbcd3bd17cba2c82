#include "support/SessionGuard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

namespace {

constexpr int kTimeoutMs = 5000;
constexpr uint kRoleDesktopFrame = 14;  // AT-SPI's role of the registry's root object

QDBusMessage callA11yBus(const QString& interface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                                       QStringLiteral("/org/a11y/bus"), interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
}

// Drops the named connection however the test ends.
struct BusConnection {
    QDBusConnection connection;
    ~BusConnection() { QDBusConnection::disconnectFromBus(connection.name()); }
};

TEST(SessionAccessibility, RegistryAnswersOnTheEnabledA11yBus) {
    TV_REQUIRE_SESSION();

    const QDBusMessage enabled =
        callA11yBus(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
    ASSERT_EQ(enabled.type(), QDBusMessage::ReplyMessage) << qPrintable(enabled.errorMessage());
    EXPECT_TRUE(enabled.arguments().value(0).value<QDBusVariant>().variant().toBool());

    const QDBusMessage address = callA11yBus(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage) << qPrintable(address.errorMessage());
    const QString a11yAddress = address.arguments().value(0).toString();
    ASSERT_FALSE(a11yAddress.isEmpty());

    BusConnection a11y{QDBusConnection::connectToBus(a11yAddress, QStringLiteral("talvaron-session-a11y"))};
    ASSERT_TRUE(a11y.connection.isConnected()) << qPrintable(a11y.connection.lastError().message());

    QDBusMessage getRole = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
        QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
    const QDBusMessage role = a11y.connection.call(getRole, QDBus::Block, kTimeoutMs);
    ASSERT_EQ(role.type(), QDBusMessage::ReplyMessage) << qPrintable(role.errorMessage());
    EXPECT_EQ(role.arguments().value(0).toUInt(), kRoleDesktopFrame);
}

}  // namespace
