#pragma once

#include "config/Choices.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv::x11 {

// Hot keys are stored in the other desktop's form: a 16-bit virtual key code (US ANSI
// positions) and a 64-bit modifier-flag set (ModifierFlags in config/Choices.h). This table is
// the one place that turns them into X keysyms and modifier masks and back; the hot-key manager
// and the recorder both use it.
// No X11 header leaks from here (Xlib's macros clash with Qt's names).

using KeySymValue = quint32;

// The X core modifier masks we use (the same values as ShiftMask, LockMask, ... in X11/X.h).
namespace Mask {
inline constexpr unsigned Shift = 1u << 0;
inline constexpr unsigned Lock = 1u << 1;
inline constexpr unsigned Control = 1u << 2;
inline constexpr unsigned Mod1 = 1u << 3;  // Alt
inline constexpr unsigned Mod2 = 1u << 4;  // NumLock on common servers
inline constexpr unsigned Mod4 = 1u << 6;  // Super
}  // namespace Mask

inline constexpr quint16 kFnKeyCode = 63;

enum class KeyError {
    FnKey,       // the Fn key itself: X11 never sees it
    FnModifier,  // a chord that needs Fn held
    NoKeySym,    // a code this table has no keysym for
};

// A complete sentence for the user (menu error line, log).
QString keyErrorMessage(KeyError error);

// A mapped value, or the reason there is none.
template <typename T>
struct Mapping {
    T value{};
    std::optional<KeyError> error;
    bool ok() const { return !error; }
};

struct Chord {
    KeySymValue keysym = 0;
    unsigned mask = 0;
    bool operator==(const Chord&) const = default;
};

// Stored virtual key code to keysym. The Fn key reports FnKey; codes without a counterpart
// report NoKeySym. Letters map to their lower-case keysym (the unshifted level).
Mapping<KeySymValue> keysymForKeyCode(quint16 keyCode);

// Keysym back to the stored code. Upper-case letters and ISO_Left_Tab (Shift+Tab) map to the
// key that produces them; keysyms of other levels (e.g. "!" for Shift+1) are not recognised,
// so callers pass the unshifted keysym of the key.
std::optional<quint16> keyCodeForKeysym(KeySymValue keysym);

// Command -> Super (Mod4), Option -> Alt (Mod1), Control -> Control, Shift -> Shift.
// Function fails with FnModifier. Caps Lock, numeric-pad, help and device-dependent bits carry
// no chord meaning and are dropped (the grab covers the Lock variants itself).
Mapping<unsigned> maskForModifierFlags(quint64 flags);

// Mask back to stored flags; Lock, NumLock and the other masks are dropped.
quint64 modifierFlagsForMask(unsigned mask);

// Both at once; the key's error wins over the modifier's.
Mapping<Chord> chordFor(quint16 keyCode, quint64 modifierFlags);

}  // namespace tv::x11
