#include "base/BuildInfo.h"

#include <QProcess>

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

TEST(Executable, RunsUntilTerminatedThenExitsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess p;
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
