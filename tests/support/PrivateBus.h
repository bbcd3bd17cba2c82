#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryFile>

namespace tv::test {

// A D-Bus daemon of the test's own, so that tests which own well-known names (the
// application's) do not meet each other on the session bus. Nothing is D-Bus-activated on it.
// Stopped when destroyed.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // The calling process's environment with this bus as the session bus.
    QProcessEnvironment environment() const;

private:
    QTemporaryFile config_;
    QProcess daemon_;
    QString address_;
};

}  // namespace tv::test
