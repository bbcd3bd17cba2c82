#include "platform/secret/LibsecretCredentialStore.h"
#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tv;

namespace {

// Owns the Secret Service's name on a bus of its own and never answers a call.
class Swallower : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true;  // taken, and no reply ever goes back
    }
    int calls = 0;
};

}  // namespace

// A keyring that takes calls and never answers: the first read gives up within the bound, later
// reads and writes do not wait for it again, and the store says why it is unavailable.
TEST(LibsecretHangTest, ServiceThatNeverAnswersReadsAsUnavailableWithinTheBound) {
    TV_REQUIRE_SESSION();
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForReadyRead(5000)) << "dbus-daemon did not start";
    const QByteArray address = bus.readLine().trimmed();
    {
        QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), "swallower");
        ASSERT_TRUE(connection.isConnected());
        Swallower swallower;
        ASSERT_TRUE(
            connection.registerVirtualObject(QStringLiteral("/"), &swallower, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        const auto bound = std::chrono::milliseconds(LibsecretCredentialStore::kAnswerBound).count();
        QElapsedTimer timer;
        timer.start();
        {
            LibsecretCredentialStore store;
            // The swallower runs on this thread too: give it the calls while the store waits.
            while (timer.elapsed() < bound / 2) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_EQ(store.read(QStringLiteral("deepgramAPIKey")), QString());
            EXPECT_LT(timer.elapsed(), bound + 1000);
            EXPECT_GT(swallower.calls, 0) << "the store never reached the fake service";

            timer.restart();
            EXPECT_EQ(store.read(QStringLiteral("sonioxAPIKey")), QString());
            QString error;
            EXPECT_FALSE(store.write(QStringLiteral("sonioxAPIKey"), QStringLiteral("so-1"), &error));
            EXPECT_TRUE(error.contains(QStringLiteral("Secret Service"))) << error.toStdString();
            EXPECT_TRUE(store.unavailableReason().contains(QStringLiteral("did not answer")))
                << store.unavailableReason().toStdString();
            EXPECT_LT(timer.elapsed(), 500) << "a later call waited for the silent service again";
            timer.restart();
        }
        // Going away cancels the call still waiting on the service.
        EXPECT_LT(timer.elapsed(), 2000);
        connection.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    }
    QDBusConnection::disconnectFromBus("swallower");
    bus.terminate();
    bus.waitForFinished(3000);
}
