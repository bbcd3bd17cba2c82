#pragma once

#include "platform/GlobalHotKeys.h"

#include <QObject>

#include <map>
#include <memory>

class QSocketNotifier;

namespace tv {

// Hot keys on an X connection of our own: chords through XGrabKey on the root window (once per
// Lock/NumLock combination, so they fire whatever the lock state), modifier keys through XInput2
// raw key events, which the server reports to us without taking the key from anyone. The
// keyboard grab a chord's press starts is ended at once; its release comes as a raw event.
// Keys are looked up by the physical key for modifiers (XkbKeyNames.h), and again whenever the
// keymap changes, when the chords are grabbed where their keys now are.
// Events are read on the GUI thread when the connection's socket becomes readable.
class X11HotKeyBackend : public QObject, public HotKeyBackend {
    Q_OBJECT
public:
    // None when the display cannot be opened (message in *error).
    static std::unique_ptr<X11HotKeyBackend> open(const QString& displayName = {}, QString* error = nullptr);
    ~X11HotKeyBackend() override;

    Result registerChord(const HotKeyChord& chord, Handler onKeyDown, Handler onKeyUp) override;
    Result watchModifierKey(quint16 keyCode, ModifierHandler handler) override;
    void unregister(int id) override;
    void releaseKeyboard() override;

    // Reads and dispatches whatever the server has sent (the socket notifier calls it too).
    void processPendingEvents();

private:
    struct Impl;
    explicit X11HotKeyBackend(std::unique_ptr<Impl> impl);
    void dispatch(void* event);
    void deliverChordKey(unsigned keycode, bool press, unsigned state);
    void drainSoon();

    std::unique_ptr<Impl> d_;
    bool keymapRefreshPending_ = false;
    bool drainPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // expires with the backend
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tv
