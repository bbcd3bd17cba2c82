#include "platform/secret/LibsecretCredentialStore.h"
#include "support/PrivateBus.h"
#include "support/SessionGuard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace tv;

namespace {

// Owns the Secret Service's name and, on its own thread, either refuses every call at once or
// holds the calls unanswered until told to refuse them too.
class StallingKeyring : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        std::lock_guard lock(mutex_);
        if (holding_) {
            held_.push_back(message);
        } else {
            connection.send(refusal(message));
        }
        return true;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void refuse(QDBusConnection connection) {
        std::lock_guard lock(mutex_);
        holding_ = false;
        for (const QDBusMessage& m : held_) connection.send(refusal(m));
        held_.clear();
    }
    int held() {
        std::lock_guard lock(mutex_);
        return int(held_.size());
    }

private:
    static QDBusMessage refusal(const QDBusMessage& m) {
        return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                  QStringLiteral("the test keyring refuses"));
    }
    std::mutex mutex_;
    bool holding_ = false;
    std::vector<QDBusMessage> held_;
};

}  // namespace

// A write the service takes and never answers is called off when its caller is told it failed:
// the message says so, and the next write is not stuck behind it.
TEST(LibsecretWriteTimeoutTest, AWriteWithoutAnAnswerIsCancelledBeforeItFails) {
    TV_REQUIRE_SESSION();
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Calls reach the keyring on its own thread while the store's caller waits on this one.
    QThread serviceThread;
    serviceThread.start();
    StallingKeyring keyring;
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "stalling-keyring");
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &keyring, QDBusConnection::SubPath));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
        keyring.moveToThread(&serviceThread);
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

        LibsecretCredentialStore store;
        // The load is refused: the store reads as unavailable, and its worker is idle.
        EXPECT_FALSE(store.unavailableReason().isEmpty());

        keyring.hold();
        QElapsedTimer timer;
        timer.start();
        QString error;
        EXPECT_FALSE(store.write(QStringLiteral("sonioxAPIKey"), QStringLiteral("so-1"), &error));
        const auto bound = LibsecretCredentialStore::kAnswerBound + LibsecretCredentialStore::kCancelBound;
        EXPECT_LT(timer.elapsed(), bound.count() + 1000);
        EXPECT_GT(keyring.held(), 0) << "the write never reached the keyring";
        EXPECT_TRUE(error.contains(QStringLiteral("cancelled"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("not saved"))) << error.toStdString();

        // Answered now, the keyring's own refusal comes back for the next write, at once.
        keyring.refuse(connection);
        timer.restart();
        EXPECT_FALSE(store.write(QStringLiteral("sonioxAPIKey"), QStringLiteral("so-2"), &error));
        EXPECT_TRUE(error.contains(QStringLiteral("the test keyring refuses"))) << error.toStdString();
        EXPECT_LT(timer.elapsed(), LibsecretCredentialStore::kAnswerBound.count());
        connection.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        connection.unregisterObject(QStringLiteral("/"));
    }
    QDBusConnection::disconnectFromBus("stalling-keyring");
    serviceThread.quit();
    serviceThread.wait();
}
