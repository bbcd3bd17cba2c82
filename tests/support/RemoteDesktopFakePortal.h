#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QThread;

namespace tv::test {

// The desktop portal's RemoteDesktop interface as a test scripts it, served as
// org.freedesktop.portal.Desktop on the given bus from a thread of its own (so that it answers
// while the test's thread waits in a call). Like GNOME's, it drops the first key event of each
// session.
class RemoteDesktopFakePortal {
public:
    struct Script {
        bool answerCreate = true;  // false: CreateSession's Request is never answered
        bool answerStart = true;   // false: Start waits for a user who never answers
        uint startCode = 0;        // Start's response: 0 granted, 1 refused
        // The key event (counted from 0 over those after each session's dropped first one) that
        // fails: answered with an error and not acted on, or, silently, acted on and never answered.
        int failKeyAt = -1;
        bool failSilently = false;
    };
    struct Key {
        int keycode = 0;  // evdev
        bool pressed = false;
        QString session;
        friend bool operator==(const Key&, const Key&) = default;
    };

    RemoteDesktopFakePortal(const QString& busAddress, Script script);
    ~RemoteDesktopFakePortal();
    RemoteDesktopFakePortal(const RemoteDesktopFakePortal&) = delete;
    RemoteDesktopFakePortal& operator=(const RemoteDesktopFakePortal&) = delete;

    bool isRegistered() const;
    // Key events the desktop acted on (the dropped first one of each session left out).
    QList<Key> keys() const;
    QStringList sessionsCreated() const;
    QStringList sessionsClosed() const;
    int startCalls() const;
    // The desktop ends the newest session (the user stopped it).
    void closeNewestSession();

    class Impl;

private:
    QThread* thread_;
    Impl* impl_;
};

}  // namespace tv::test
