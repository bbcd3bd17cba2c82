#include "base/BuildInfo.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

TEST(Executable, VersionPrintsTheBuildLineAndExits) {
    QProcess p;
    p.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {"--version"});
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
    // No X display either: the instance would grab the session's hot keys from under the x11
    // tests that run beside it.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

}  // namespace

TEST(Executable, ASecondStartSaysSoAndExitsZero) {
    QTemporaryDir runtime;
    QProcess first;
    first.setProcessEnvironment(privateEnvironment(runtime.path()));
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {});
    QByteArray out;
    while (!out.contains("Talvaron v") && first.waitForReadyRead(10000)) out += first.readAll();
    ASSERT_TRUE(out.contains("[INFO] Talvaron v")) << out.constData();

    QProcess second;
    second.setProcessEnvironment(privateEnvironment(runtime.path()));
    second.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().contains("already running"));
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
}

// A normal exit runs the application object's end, which writes what the history is still owed.
TEST(Executable, RunsUntilTerminatedThenExitsCleanly) {
    QTemporaryDir runtime;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess p;
        p.setProcessEnvironment(privateEnvironment(runtime.path()));
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {});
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
        out += p.readAll();
        EXPECT_TRUE(out.contains(QStringLiteral("Received signal %1, quitting").arg(sig).toUtf8())) << sig;
    }
}

namespace {

void writeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// The built front end copied into `folder`; the copy's path.
QString copyFrontEnd(const QString& folder) {
    const QString frontEnd = folder + "/talvaron";
    EXPECT_TRUE(QFile::copy(tv::test::buildTreePath(TALVARON_EXECUTABLE), frontEnd));
    return frontEnd;
}

// The verbs' module built beside the front end.
QString builtVerbs() {
    return QFileInfo(tv::test::buildTreePath(TALVARON_EXECUTABLE)).dir().filePath("talvaron-verbs.so");
}

}  // namespace

// `talvaron` becomes the application found beside it (never one on PATH): the same process, with
// its arguments unchanged; with none beside it, it says where it looked. Arguments go to the
// verbs' module first; without it the front end says so and starts nothing.
TEST(Executable, FrontEndBecomesTheApplicationBesideIt) {
    QTemporaryDir dir, elsewhere;
    const QString frontEnd = copyFrontEnd(dir.path());
    writeScript(elsewhere.filePath("talvaron-app"), "echo decoy\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", elsewhere.path() + ":" + environment.value("PATH"));

    QProcess missing;
    missing.setProcessEnvironment(environment);
    missing.start(frontEnd, {});
    ASSERT_TRUE(missing.waitForFinished(10000));
    EXPECT_EQ(missing.exitCode(), 127);
    EXPECT_TRUE(missing.readAllStandardError().contains(dir.filePath("talvaron-app").toUtf8()));
    EXPECT_FALSE(missing.readAllStandardOutput().contains("decoy"));

    writeScript(dir.filePath("talvaron-app"), "echo $$; for a in \"$@\"; do echo \"[$a]\"; done\n");
    QProcess noVerbs;
    noVerbs.setProcessEnvironment(environment);
    noVerbs.start(frontEnd, {"--option"});
    ASSERT_TRUE(noVerbs.waitForFinished(10000));
    EXPECT_EQ(noVerbs.exitCode(), 127);
    EXPECT_TRUE(noVerbs.readAllStandardError().contains(dir.filePath("talvaron-verbs.so").toUtf8()));
    EXPECT_EQ(noVerbs.readAllStandardOutput(), "");

    ASSERT_TRUE(QFile::copy(builtVerbs(), dir.filePath("talvaron-verbs.so")));
    for (const QStringList& arguments : {QStringList{}, QStringList{"--option", "two words", ""}}) {
        QProcess started;
        started.setProcessEnvironment(environment);
        started.start(frontEnd, arguments);
        ASSERT_TRUE(started.waitForStarted(10000));
        const qint64 pid = started.processId();
        ASSERT_TRUE(started.waitForFinished(10000));
        EXPECT_EQ(started.exitCode(), 0);
        QString expected = QString::number(pid) + "\n";
        for (const QString& a : arguments) expected += "[" + a + "]\n";
        EXPECT_EQ(QString::fromUtf8(started.readAllStandardOutput()), expected);
    }
}

// Installed, the application and the verbs sit in libexec: the front end on PATH finds them there.
TEST(Executable, FrontEndFindsTheInstalledApplication) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath("usr/bin")) && QDir().mkpath(root.filePath("usr/libexec/talvaron")));
    const QString frontEnd = copyFrontEnd(root.filePath("usr/bin"));
    ASSERT_TRUE(QFile::copy(builtVerbs(), root.filePath("usr/libexec/talvaron/talvaron-verbs.so")));
    writeScript(root.filePath("usr/libexec/talvaron/talvaron-app"), "echo installed \"$@\"\n");
    QProcess p;
    p.start(frontEnd, {"--version"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), "installed --version\n");
    QProcess help;
    help.start(frontEnd, {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().startsWith("Usage: talvaron"));
}

// What makes a start and a verb quick: the front end maps no Qt, and its verbs' module Qt DBus
// and nothing of the GUI or the engines.
TEST(Executable, FrontEndLoadsNeitherTheGuiNorTheEngines) {
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_TRACE_LOADED_OBJECTS", "1");  // the dynamic loader lists, runs nothing
    p.setProcessEnvironment(environment);
    p.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QByteArray frontEnd = p.readAllStandardOutput();
    ASSERT_TRUE(frontEnd.contains("libc.so")) << frontEnd.constData();
    EXPECT_FALSE(frontEnd.contains("libQt6")) << frontEnd.constData();

    QProcess ldd;
    ldd.start("ldd", {builtVerbs()});
    ASSERT_TRUE(ldd.waitForFinished(10000));
    const QByteArray verbs = ldd.readAllStandardOutput();
    EXPECT_TRUE(verbs.contains("libQt6DBus")) << verbs.constData();
    for (const char* heavy : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libpipewire", "libpulse",
                              "libsecret", "libatspi", "libwhisper", "libggml", "libllama", "libsqlite3"})
        EXPECT_FALSE(verbs.contains(heavy)) << heavy;
}
