#pragma once

#include "platform/KeySynthesizer.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace tv::wayland {

// Key strokes through the desktop portal's RemoteDesktop interface, for Wayland-native windows
// that XTest does not reach. One session (keyboard only) is opened at the first stroke and kept
// for the life of the object, at the first stroke or at prepare(); a desktop that asks the user
// (GNOME) asks once. A refusal is kept
// for the run: no stroke asks again. The portal conversation runs on a thread of its own, so that
// post() can wait for a session being opened (at most `sessionWaitMs`) on any thread; a dialog
// still up after that leaves the stroke failed and the session still being opened.
// Give it a connection of its own (QDBusConnection::connectToBus): on the application's default
// session connection the portal's answers were not delivered while the GUI thread waited in post().
class RemoteDesktopKeySynthesizer final : public KeySynthesizer {
public:
    struct Options {
        int sessionWaitMs = 2000;      // post() waiting for a session being opened
        int requestTimeoutMs = 5000;   // CreateSession and SelectDevices
        int startTimeoutMs = 60000;    // Start, which may wait for the user's answer
        int keyCallTimeoutMs = 1000;   // each key event
        int keyGapMs = 15;             // between one key event's reply and the next event
        // The evdev key code of a keysym in the session's keymap, 0 when it has none there; the
        // US layout's positions when unset or 0.
        std::function<int(quint32 keysym)> keycodeOf;
    };

    static const QString kNotAllowed;

    explicit RemoteDesktopKeySynthesizer(QDBusConnection bus);
    RemoteDesktopKeySynthesizer(QDBusConnection bus, Options options);
    ~RemoteDesktopKeySynthesizer() override;
    RemoteDesktopKeySynthesizer(const RemoteDesktopKeySynthesizer&) = delete;
    RemoteDesktopKeySynthesizer& operator=(const RemoteDesktopKeySynthesizer&) = delete;

    void prepare() override;
    bool post(KeyStroke stroke) override;
    QString failureReason() const override;

    // True when the bus has a desktop portal offering RemoteDesktop (3 s bound: the portal may be started for it).
    static bool available(QDBusConnection bus);

    struct State;
    class Session;

private:
    bool fail(const QString& reason);
    void openIfClosed();  // with the state's mutex held

    QDBusConnection bus_;
    Options options_;
    std::shared_ptr<State> state_;
    QThread* thread_ = nullptr;
    Session* session_ = nullptr;  // lives on thread_
    QString failure_;
};

// On a Wayland session: XTest while the frontmost window is an X11 client (Xwayland), the portal
// for every other stroke.
class RemoteDesktopStrokeRouter final : public KeySynthesizer {
public:
    RemoteDesktopStrokeRouter(std::unique_ptr<KeySynthesizer> xtest, std::unique_ptr<KeySynthesizer> portal,
                              std::function<bool()> targetIsX11);
    void prepare() override;
    bool post(KeyStroke stroke) override;
    QString failureReason() const override;

private:
    std::unique_ptr<KeySynthesizer> xtest_, portal_;
    std::function<bool()> targetIsX11_;
    KeySynthesizer* last_ = nullptr;
};

}  // namespace tv::wayland
