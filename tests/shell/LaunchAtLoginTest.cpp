#include "shell/LaunchAtLogin.h"

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <gtest/gtest.h>

namespace tv {
namespace {

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(QFileInfo(XdgAutostartService::filePath()).absolutePath()).removeRecursively();
        QFile::remove(QFileInfo(XdgAutostartService::filePath()).absolutePath());
        observer = NotificationCenter::defaultCenter().addObserver(
            Notifications::PreferencesDidChange, &context,
            [this](const Notification& n) {
                if (n.userInfo.value(Notifications::KeyUserInfo) == "launchAtLogin") ++writes;
            },
            NotificationCenter::Delivery::Immediate);
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(observer); }

    QObject context;
    NotificationCenter::ObserverId observer{};
    int writes = 0;
    XdgAutostartService service;
};

TEST_F(LaunchAtLoginTest, EnableWritesAnAutostartEntryOnceAndDisableRemovesIt) {
    EXPECT_EQ(LaunchAtLogin::statusDescription(service), "Not registered");
    EXPECT_TRUE(LaunchAtLogin::setEnabled(true, service));
    EXPECT_TRUE(LaunchAtLogin::isApplied(service));
    EXPECT_EQ(LaunchAtLogin::statusDescription(service), "Enabled");
    QFile file(XdgAutostartService::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    EXPECT_EQ(writes, 1);

    EXPECT_TRUE(LaunchAtLogin::setEnabled(true, service));  // already enabled: nothing written
    EXPECT_EQ(writes, 1);

    EXPECT_TRUE(LaunchAtLogin::setEnabled(false, service));
    EXPECT_FALSE(QFile::exists(XdgAutostartService::filePath()));
    EXPECT_EQ(writes, 2);
    EXPECT_TRUE(LaunchAtLogin::setEnabled(false, service));
    EXPECT_EQ(writes, 2);
}

TEST_F(LaunchAtLoginTest, EntryNamingAMissingProgramIsNotFound) {
    XdgAutostartService gone(QDir::tempPath() + "/no-such-talvaron");
    test::LogCapture log;
    EXPECT_FALSE(LaunchAtLogin::setEnabled(true, gone));
    EXPECT_EQ(writes, 0);

    ASSERT_TRUE(LaunchAtLogin::setEnabled(true, service));
    QFile file(XdgAutostartService::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray content = file.readAll();
    content.replace(QCoreApplication::applicationFilePath().toUtf8(), "/nonexistent/talvaron");
    file.resize(0);
    file.write(content);
    file.close();
    EXPECT_EQ(LaunchAtLogin::statusDescription(service), "Not found");
    EXPECT_FALSE(LaunchAtLogin::isApplied(service));
}

TEST_F(LaunchAtLoginTest, WriteFailureReturnsFalseLogsAndLeavesTheSetting) {
    // A file where the autostart folder should be makes the entry unwritable.
    QFile blocker(QFileInfo(XdgAutostartService::filePath()).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::LogCapture log;
    EXPECT_FALSE(LaunchAtLogin::setEnabled(true, service));
    EXPECT_EQ(writes, 0);
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().startsWith("LaunchAtLogin toggle failed: "));
    EXPECT_FALSE(LaunchAtLogin::isApplied(service));
}

// On a full disk an entry the user switched off stays as it was: enabling reports the failure.
TEST_F(LaunchAtLoginTest, FullDiskLeavesTheOldEntryWhole) {
    if (const auto configHome = test::limitedChildArgument()) {
        qputenv("XDG_CONFIG_HOME", configHome->toLocal8Bit());
        QString error;
        test::report(service.registerItem(&error) ? QStringLiteral("registered") : error);
        return;
    }
    const QString path = XdgAutostartService::filePath();
    const QByteArray off = "[Desktop Entry]\nType=Application\nHidden=true\n";
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(off) == off.size());
    file.close();

    const test::LimitedRun run = test::runUnderFileSizeLimit(off.size() + 1, qEnvironmentVariable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
    ASSERT_EQ(run.reports.size(), 1) << qPrintable(run.output);
    EXPECT_TRUE(run.reports[0].startsWith("Could not write " + path) && run.reports[0].contains("File too large"))
        << qPrintable(run.reports[0]);
    EXPECT_EQ(test::folderContents(QFileInfo(path).absolutePath()),
              (QMap<QString, QByteArray>{{QFileInfo(path).fileName(), off}}));
    EXPECT_EQ(LaunchAtLogin::statusDescription(service), "Not registered");
}

}  // namespace
}  // namespace tv
