/*
 * Switches launch at login on and off through a real autostart entry on disk and reads it back as
 * status text, applied flag and file content. The fixture clears the autostart folder before each
 * of its tests and counts preference notifications, so a test can tell a real change from a call
 * that found nothing to do. The services in these tests share the one path from filePath(),
 * whichever program they name, so one service can replace or misread the entry of another.
 */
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole folder goes, with any other entries in it, so the config home must be one that
        // the test run may empty.
        QDir(QFileInfo(XdgAutostartService::filePath()).absolutePath()).removeRecursively();
        // removeRecursively does nothing when the path is a plain file, which is what the write
        // failure test leaves there, so that file is removed separately.
        QFile::remove(QFileInfo(XdgAutostartService::filePath()).absolutePath());
        // Immediate delivery raises the count before setEnabled returns, so tests can check
        // `writes` without running an event loop. Changes to other preferences are filtered out by
        // key.
        observer = NotificationCenter::defaultCenter().addObserver(
            Notifications::PreferencesDidChange, &context,
            [this](const Notification& n) {
                if (n.userInfo.value(Notifications::KeyUserInfo) == "launchAtLogin") ++writes;
            },
            NotificationCenter::Delivery::Immediate);
    }
    // The callback holds `this` and the default center outlives the fixture, so the observer must
    // be gone before the fixture is destroyed.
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
    // The closing quote followed directly by the newline shows that the program is written quoted
    // and without arguments.
    EXPECT_TRUE(content.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    EXPECT_EQ(writes, 1);

    EXPECT_TRUE(LaunchAtLogin::setEnabled(true, service));  // already enabled: nothing written
    EXPECT_EQ(writes, 1);

    EXPECT_TRUE(LaunchAtLogin::setEnabled(false, service));
    EXPECT_FALSE(QFile::exists(XdgAutostartService::filePath()));
    // Removing the entry counts as a change too, so the count goes from 1 to 2. The second disable
    // finds nothing to remove and leaves it at 2.
    EXPECT_EQ(writes, 2);
    EXPECT_TRUE(LaunchAtLogin::setEnabled(false, service));
    EXPECT_EQ(writes, 2);
}

// ASSERT_TRUE returns only from this helper, so after a failed open the calling test runs on with
// the failure recorded.
void writeProgram(const QString& path, bool executable = true) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// The entry names the `talvaron` that the desktop should run: the front end of the build tree or
// of the installed package, never the application behind it when a front end is there.
TEST(LaunchAtLoginFrontEnd, FoundBesideTheApplicationOrInTheInstalledLayout) {
    struct Case {
        const char* name;
        QStringList programs;  // made executable; "-" in front: present but not executable
        QString application;
        QString expected;
    };
    // In the installed case the front end is found from usr/libexec/talvaron by going two folders
    // up and into bin. When there is none, or it lacks the execute permission, the application
    // itself is the answer.
    const Case cases[] = {
        {"build tree", {"build/talvaron-app", "build/talvaron"}, "build/talvaron-app", "build/talvaron"},
        {"installed", {"usr/libexec/talvaron/talvaron-app", "usr/bin/talvaron"}, "usr/libexec/talvaron/talvaron-app",
         "usr/bin/talvaron"},
        {"no front end", {"alone/talvaron-app"}, "alone/talvaron-app", "alone/talvaron-app"},
        {"front end not executable", {"odd/talvaron-app", "-odd/talvaron"}, "odd/talvaron-app", "odd/talvaron-app"},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        for (QString program : c.programs) {
            // The mark is read before it is cut off: "-odd/talvaron" gives executable = false and
            // then the path "odd/talvaron".
            const bool executable = !program.startsWith(u'-');
            if (!executable) program.remove(0, 1);
            writeProgram(root.filePath(program), executable);
        }
        EXPECT_EQ(XdgAutostartService::frontEndFor(root.filePath(c.application)), root.filePath(c.expected)) << c.name;
    }
}

// An entry another copy wrote (a build tree's, or an older layout's) is not this copy's: it reads
// as off, and enabling from this copy writes its own program in its place.
TEST_F(LaunchAtLoginTest, EnablingReplacesTheEntryOfAnotherCopy) {
    QTemporaryDir buildTree;
    writeProgram(buildTree.filePath("talvaron"));
    XdgAutostartService other(buildTree.filePath("talvaron"));
    QString error;
    ASSERT_TRUE(other.registerItem(&error)) << qPrintable(error);
    EXPECT_TRUE(LaunchAtLogin::isApplied(other));
    // Both services read the same file. The entry counts as applied only for the one whose program
    // it names.
    EXPECT_FALSE(LaunchAtLogin::isApplied(service));

    EXPECT_TRUE(LaunchAtLogin::setEnabled(true, service));
    // Registering through `other` directly raised no notification, and replacing its entry counts
    // as one change, not as a removal and a write.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(LaunchAtLogin::isApplied(service));
    EXPECT_FALSE(LaunchAtLogin::isApplied(other));
    QFile file(XdgAutostartService::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("Exec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    EXPECT_FALSE(content.contains(buildTree.path().toUtf8()));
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
    // Truncating also moves the file position back to 0, because it lay past the new end, so the
    // edited entry is written from the start with no old bytes behind it.
    file.resize(0);
    file.write(content);
    file.close();
    // The entry exists but its program does not, which reads differently from having no entry at
    // all.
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
    // This body runs in two roles. The child, started under the size limit, gets the config home
    // as its argument, tries to register and reports the outcome; the parent prepares the old
    // entry and judges the report.
    if (const auto configHome = test::limitedChildArgument()) {
        // The child moves to the parent's config home only here, after its own SetUp. Moved
        // earlier, SetUp would delete the entry that has to survive.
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

    // The old entry is 45 bytes, so the limit is 46: the old content would fit, but a new entry
    // with its program path does not.
    const test::LimitedRun run = test::runUnderFileSizeLimit(off.size() + 1, qEnvironmentVariable("XDG_CONFIG_HOME"));
    ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
    ASSERT_EQ(run.reports.size(), 1) << qPrintable(run.output);
    EXPECT_TRUE(run.reports[0].startsWith("Could not write " + path) && run.reports[0].contains("File too large"))
        << qPrintable(run.reports[0]);
    // Comparing the whole folder also catches a partly written temporary file left beside the
    // entry.
    EXPECT_EQ(test::folderContents(QFileInfo(path).absolutePath()),
              (QMap<QString, QByteArray>{{QFileInfo(path).fileName(), off}}));
    // Hidden=true makes an existing entry read as switched off.
    EXPECT_EQ(LaunchAtLogin::statusDescription(service), "Not registered");
}

}  // namespace
}  // namespace tv
