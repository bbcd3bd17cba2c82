#include "base/BuildInfo.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

TEST(Executable, VersionPrintsTheBuildLineAndExits) {
    QProcess p;
    p.start(TALVARON_EXECUTABLE, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), tv::BuildInfo::launchLogLine());
}

namespace {

// A private runtime folder and no session bus: the single-instance lock is then this test's own,
// and no hub is reachable.
QProcessEnvironment privateEnvironment(const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    return environment;
}

}  // namespace

TEST(Executable, ASecondStartSaysSoAndExitsZero) {
    QTemporaryDir runtime;
    QProcess first;
    first.setProcessEnvironment(privateEnvironment(runtime.path()));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(TALVARON_EXECUTABLE, {});
    QByteArray out;
    while (!out.contains("Talvaron v") && first.waitForReadyRead(10000)) out += first.readAll();
    ASSERT_TRUE(out.contains("[INFO] Talvaron v")) << out.constData();

    QProcess second;
    second.setProcessEnvironment(privateEnvironment(runtime.path()));
    second.start(TALVARON_EXECUTABLE, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().contains("already running"));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
}

TEST(Executable, RunsUntilTerminatedThenExitsCleanly) {
    QTemporaryDir runtime;
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess p;
        p.setProcessEnvironment(privateEnvironment(runtime.path()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(TALVARON_EXECUTABLE, {});
        ASSERT_TRUE(p.waitForStarted(5000));
        // Wait for the launch line: the program is then in its event loop.
        QByteArray out;
        while (!out.contains("Talvaron v") && p.waitForReadyRead(10000)) out += p.readAll();
        ASSERT_TRUE(out.contains("[INFO] Talvaron v")) << out.constData();
        EXPECT_FALSE(p.waitForFinished(300)) << "exited on its own";

        ::kill(static_cast<pid_t>(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(p.exitCode(), 0) << sig;
    }
}
