#include "FakeAtSpiBus.h"

#include "support/OutputLines.h"
#include "support/TreePaths.h"

#include <QTest>

namespace tv::test {

namespace {

void finish(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

}  // namespace

bool AccessibilityBus::start() {
    if (!dir_.isValid()) return false;
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address"), QStringLiteral("--address=") + address()});
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start();
    // The address is printed once the socket listens.
    return daemon_.waitForStarted(3000) &&
           QTest::qWaitFor([&] { return daemon_.canReadLine() || daemon_.state() != QProcess::Running; },
                           5000) &&
           daemon_.readLine().startsWith("unix:");
}

void AccessibilityBus::stop() { finish(daemon_); }

FakePeer::FakePeer(const QString& busAddress, bool ownsRegistry) {
    process_.setProgram(tv::test::buildTreePath(TALVARON_FAKE_ATSPI_PEER));
    process_.setArguments({busAddress, ownsRegistry ? QStringLiteral("registry") : QStringLiteral("app")});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            lines_.append(line);
            output_.append(line);
        }
    });
    process_.start();
}

bool FakePeer::ready() {
    name_ = take(QStringLiteral("ready ")).value_or(QString());
    return !name_.isEmpty();
}

bool FakePeer::command(const QByteArray& line) {
    process_.write(line + '\n');
    return take(QStringLiteral("ok")).has_value();
}

bool FakePeer::printed(const QString& line) {
    return QTest::qWaitFor([&] { return output_.contains(line); }, 5000);
}

void FakePeer::stop() {
    process_.closeWriteChannel();
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(2000)) finish(process_);
}

std::optional<QString> FakePeer::take(const QString& prefix) {
    return takeLine(lines_, prefix, 5000, [this] { return process_.state() == QProcess::NotRunning; });
}

}  // namespace tv::test
