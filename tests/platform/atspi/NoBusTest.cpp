#include "platform/atspi/AtSpiAccessibility.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tv;
using tv::atspi::AtSpiAccessibility;

namespace {

// Every read gives none at once, even with a known active process to fall back on.
void expectEverythingAbsent(AtSpiAccessibility& accessibility) {
    QElapsedTimer clock;
    clock.start();
    const AccessibleElement element{QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/1"),
                                    500};
    accessibility.start();
    EXPECT_FALSE(accessibility.isConnected());
    EXPECT_FALSE(accessibility.isTrusted());
    const FocusedElementRead focus = accessibility.focusedElement(500);
    EXPECT_FALSE(focus.succeeded);
    EXPECT_FALSE(focus.element);
    EXPECT_FALSE(accessibility.applicationElement(QCoreApplication::applicationPid(), 500));
    EXPECT_FALSE(accessibility.focusedWindow(element));
    EXPECT_TRUE(accessibility.children(element).isEmpty());
    EXPECT_FALSE(accessibility.role(element));
    EXPECT_FALSE(accessibility.value(element));
    EXPECT_FALSE(accessibility.isSettable(element, SettableAttribute::SelectedTextRange));
    EXPECT_FALSE(accessibility.isSettable(element, SettableAttribute::Value));
    EXPECT_FALSE(accessibility.selectedRange(element));
    EXPECT_FALSE(accessibility.selectedText(element));
    EXPECT_FALSE(accessibility.characterCount(element));
    EXPECT_FALSE(accessibility.stringForRange(element, {0, 1}));
    EXPECT_LT(clock.elapsed(), 2000);
}

std::optional<qint64> ownProcess() { return QCoreApplication::applicationPid(); }

TEST(AtSpiWithoutBus, DeadBusAddressGivesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AtSpiAccessibility accessibility(ownProcess, QStringLiteral("unix:path=%1/no-bus").arg(dir.path()));
    expectEverythingAbsent(accessibility);
}

// The lookup through the session bus, in a child process whose session bus is a dead socket:
// Qt keeps one session connection per process, so this cannot be changed in this one.
TEST(AtSpiWithoutBus, DeadSessionBusGivesNothing) {
    if (qEnvironmentVariableIsSet("TALVARON_ATSPI_CHILD")) {
        AtSpiAccessibility accessibility(ownProcess);
        expectEverythingAbsent(accessibility);
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALVARON_ATSPI_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=%1/no-bus").arg(dir.path()));
    environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AtSpiWithoutBus.DeadSessionBusGivesNothing")});
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
