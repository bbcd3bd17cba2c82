#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tv {

// A hot key as the settings store it: a virtual key code (US ANSI positions) and the modifier
// flags (ModifierFlags in config/Choices.h). Each backend turns it into its own terms.
struct HotKeyChord {
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    bool operator==(const HotKeyChord&) const = default;
};

// Why a stored key cannot be a hot key on this desktop.
enum class HotKeyKeyError {
    FnKey,       // the Fn key itself: the display server never sees it
    FnModifier,  // a chord that needs Fn held
    NoKey,       // a code without a counterpart key
};
QString hotKeyKeyErrorMessage(HotKeyKeyError error);
// None when the key and its modifiers can be registered.
std::optional<HotKeyKeyError> hotKeyChordError(const HotKeyChord& chord);

// What a registration is for: an id that stays the same from run to run, and a line for the user.
// Backends that list the shortcuts to the user (the desktop portal) show it; others ignore it.
struct HotKeyPurpose {
    QString id;
    QString description;
    // Held only for a while (Esc during a dictation): a backend that cannot give a key back
    // refuses it rather than take the key from every other program for good.
    bool transient = false;
};

// What a watched modifier key reports. OtherKeyPressed tells the watcher that some other key went
// down, so a press of the modifier that was part of a shortcut is not taken for a tap.
enum class ModifierKeyEvent { Pressed, Released, OtherKeyPressed };

// When a key event happened by the event source's own clock, in milliseconds (the X server's
// timestamps), a counter that wraps at 2^32; none when the source gives no time.
using HotKeyEventTime = std::optional<quint32>;

// System-wide hot keys. Chords are taken from every other application while registered;
// modifier keys are only observed, so they keep working everywhere. All handlers run on the GUI
// thread.
class HotKeyBackend {
public:
    using Handler = std::function<void()>;
    using ModifierHandler = std::function<void(ModifierKeyEvent, HotKeyEventTime)>;

    // A registration id (never 0), or the reason there is none: a complete sentence.
    struct Result {
        int id = 0;
        QString error;
        bool ok() const { return id != 0; }
    };

    virtual ~HotKeyBackend() = default;

    // onKeyDown runs once per physical press (auto-repeat is dropped); onKeyUp may be empty.
    virtual Result registerChord(const HotKeyChord& chord, Handler onKeyDown, Handler onKeyUp) = 0;
    // The same, for a named purpose.
    virtual Result registerNamedChord(const HotKeyPurpose& purpose, const HotKeyChord& chord, Handler onKeyDown,
                                      Handler onKeyUp) {
        (void)purpose;
        return registerChord(chord, std::move(onKeyDown), std::move(onKeyUp));
    }
    // Presses and releases of the modifier key with this stored code, and presses of any other key.
    virtual Result watchModifierKey(quint16 keyCode, ModifierHandler handler) = 0;
    // Unknown ids are ignored. Safe to call from inside a handler.
    virtual void unregister(int id) = 0;
    // Ends, before keys are synthesized, any keyboard grab a hot key's press gave us: while it
    // lasts every key event, synthetic ones included, comes to us instead of the focused window.
    virtual void releaseKeyboard() {}
};

// The backend for this session: on X11 the X11 one (when the display can be opened); on Wayland
// the desktop's GlobalShortcuts portal when the session offers it; otherwise none, with the
// reason (a complete sentence) in *error.
std::shared_ptr<HotKeyBackend> createHotKeyBackend(QString* error = nullptr);

}  // namespace tv
