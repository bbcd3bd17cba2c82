#pragma once

#include "platform/x11/X11KeyTable.h"

#include <QString>

#include <functional>
#include <memory>

namespace tv {

// What a watched modifier key reports. OtherKeyPressed tells the watcher that some other key went
// down, so a press of the modifier that was part of a shortcut is not taken for a tap.
enum class ModifierKeyEvent { Pressed, Released, OtherKeyPressed };

// System-wide hot keys. Chords are taken from every other application while registered;
// modifier keys are only observed, so they keep working everywhere. All handlers run on the GUI
// thread. A portal backend for Wayland fits behind the same interface.
class HotKeyBackend {
public:
    using Handler = std::function<void()>;
    using ModifierHandler = std::function<void(ModifierKeyEvent)>;

    // A registration id (never 0), or the reason there is none: a complete sentence.
    struct Result {
        int id = 0;
        QString error;
        bool ok() const { return id != 0; }
    };

    virtual ~HotKeyBackend() = default;

    // onKeyDown runs once per physical press (auto-repeat is dropped); onKeyUp may be empty.
    virtual Result registerChord(const x11::Chord& chord, Handler onKeyDown, Handler onKeyUp) = 0;
    // Presses and releases of the key with this keysym, and presses of any other key.
    virtual Result watchModifierKey(x11::KeySymValue keysym, ModifierHandler handler) = 0;
    // Unknown ids are ignored. Safe to call from inside a handler.
    virtual void unregister(int id) = 0;
};

// The backend for this session: X11 when the display can be opened; otherwise none, with the
// reason in *error.
std::shared_ptr<HotKeyBackend> createHotKeyBackend(QString* error = nullptr);

}  // namespace tv
