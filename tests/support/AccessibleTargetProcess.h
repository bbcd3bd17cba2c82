#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tv::test {

// The accessible target program (AccessibleTarget.cpp) in its own process, accessible on the
// session's bus.
class AccessibleTargetProcess {
public:
    AccessibleTargetProcess();
    ~AccessibleTargetProcess();
    AccessibleTargetProcess(const AccessibleTargetProcess&) = delete;
    AccessibleTargetProcess& operator=(const AccessibleTargetProcess&) = delete;

    qint64 pid() const { return process_.processId(); }
    quint32 window() const { return window_; }

    // Waits for the window and gives it X input focus (no window manager runs in the session).
    bool startAndFocus();
    // Sends one command and waits for its answer.
    bool command(const QByteArray& line);
    bool set(const QByteArray& field, const QString& text);
    void freeze();
    void resume();

private:
    // The rest of the first line starting with `prefix`; lines before it are dropped.
    QString take(const QString& prefix);

    QProcess process_;
    QStringList lines_;
    quint32 window_ = 0;
    bool frozen_ = false;
};

}  // namespace tv::test
