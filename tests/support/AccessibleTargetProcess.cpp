#include "support/AccessibleTargetProcess.h"
#include "support/OutputLines.h"
#include "support/TreePaths.h"
#include "support/X11Focus.h"

#include <QTest>

#include <X11/Xlib.h>

#include <csignal>

namespace tv::test {

AccessibleTargetProcess::AccessibleTargetProcess() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process_.setProcessEnvironment(environment);
    process_.setProgram(tv::test::buildTreePath(TALVARON_ACCESSIBLE_TARGET));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        while (process_.canReadLine()) lines_.append(QString::fromUtf8(process_.readLine()).trimmed());
    });
    process_.start();
}

AccessibleTargetProcess::~AccessibleTargetProcess() {
    resume();
    process_.closeWriteChannel();
    if (!process_.waitForFinished(2000)) process_.kill();
    process_.waitForFinished(1000);
}

bool AccessibleTargetProcess::startAndFocus() {
    const QString window = takeLine(lines_, QStringLiteral("ready "), kProcessStartMs).value_or(QString());
    if (window.isEmpty()) return false;
    window_ = window.toUInt();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool focused = focusWhenViewable(display, Window(window_));
    XCloseDisplay(display);
    return focused;
}

bool AccessibleTargetProcess::command(const QByteArray& line) {
    process_.write(line + '\n');
    return take(QString()) == QLatin1String("ok");
}

bool AccessibleTargetProcess::set(const QByteArray& field, const QString& text) {
    return command("set " + field + ' ' + text.toUtf8().toBase64());
}

void AccessibleTargetProcess::freeze() {
    ::kill(pid_t(pid()), SIGSTOP);
    frozen_ = true;
}

void AccessibleTargetProcess::resume() {
    if (frozen_) ::kill(pid_t(pid()), SIGCONT);
    frozen_ = false;
}

QString AccessibleTargetProcess::take(const QString& prefix) {
    return takeLine(lines_, prefix).value_or(QString());
}

}  // namespace tv::test
