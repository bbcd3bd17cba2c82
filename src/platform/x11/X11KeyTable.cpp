#include "platform/x11/X11KeyTable.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace tv::x11 {

static_assert(Mask::Shift == ShiftMask && Mask::Lock == LockMask && Mask::Control == ControlMask);
static_assert(Mask::Mod1 == Mod1Mask && Mask::Mod2 == Mod2Mask && Mask::Mod4 == Mod4Mask);

namespace {

struct Entry {
    quint16 keyCode;
    KeySymValue keysym;
};

// Virtual key codes of the US ANSI layout and the keysym of the same key's unshifted level.
// clang-format off
constexpr Entry kTable[] = {
    // Letters.
    {0, XK_a}, {1, XK_s}, {2, XK_d}, {3, XK_f}, {4, XK_h}, {5, XK_g}, {6, XK_z}, {7, XK_x}, {8, XK_c},
    {9, XK_v}, {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y}, {17, XK_t}, {31, XK_o},
    {32, XK_u}, {34, XK_i}, {35, XK_p}, {37, XK_l}, {38, XK_j}, {40, XK_k}, {45, XK_n}, {46, XK_m},
    // Digits.
    {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {25, XK_9}, {26, XK_7},
    {28, XK_8}, {29, XK_0},
    // Punctuation.
    {24, XK_equal}, {27, XK_minus}, {30, XK_bracketright}, {33, XK_bracketleft}, {39, XK_apostrophe},
    {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma}, {44, XK_slash}, {47, XK_period}, {50, XK_grave},
    // Named keys. 51 is backspace (labelled Delete on the stored layout); 117 is forward delete.
    // 114 (Help) sits where PC keyboards have Insert, and that is the key Linux users have.
    {36, XK_Return}, {48, XK_Tab}, {49, XK_space}, {51, XK_BackSpace}, {53, XK_Escape}, {117, XK_Delete},
    {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up}, {114, XK_Insert}, {115, XK_Home},
    {116, XK_Prior}, {119, XK_End}, {121, XK_Next},
    // Function keys.
    {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6}, {98, XK_F7},
    {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12}, {105, XK_F13}, {107, XK_F14},
    {113, XK_F15}, {106, XK_F16}, {64, XK_F17}, {79, XK_F18}, {80, XK_F19}, {90, XK_F20},
    // Modifier keys (modifier-only hot keys). Command is Super, Option is Alt. 63 (Fn) has none.
    {54, XK_Super_R}, {55, XK_Super_L}, {56, XK_Shift_L}, {57, XK_Caps_Lock}, {58, XK_Alt_L},
    {59, XK_Control_L}, {60, XK_Shift_R}, {61, XK_Alt_R}, {62, XK_Control_R},
};
// clang-format on

// Keysyms that other levels or older keyboards give for a key in the table.
constexpr Entry kAliases[] = {
    {48, XK_ISO_Left_Tab},
    {114, XK_Help},
};

constexpr std::array<std::pair<quint64, unsigned>, 4> kModifiers{{
    {ModifierFlags::Shift, ShiftMask},
    {ModifierFlags::Control, ControlMask},
    {ModifierFlags::Option, Mod1Mask},
    {ModifierFlags::Command, Mod4Mask},
}};

}  // namespace

QString keyErrorMessage(KeyError error) {
    switch (error) {
        case KeyError::FnKey:
            return QStringLiteral("The Fn key cannot be used as a hot key on X11. Choose another key.");
        case KeyError::FnModifier:
            return QStringLiteral(
                "Hot keys that need the Fn key cannot be registered on X11. Choose a combination without "
                "Fn.");
        case KeyError::NoKeySym:
            return QStringLiteral("This key has no X11 counterpart and cannot be used as a hot key.");
    }
    return {};
}

Mapping<KeySymValue> keysymForKeyCode(quint16 keyCode) {
    if (keyCode == kFnKeyCode) return {0, KeyError::FnKey};
    for (const Entry& entry : kTable) {
        if (entry.keyCode == keyCode) return {entry.keysym, std::nullopt};
    }
    return {0, KeyError::NoKeySym};
}

std::optional<quint16> keyCodeForKeysym(KeySymValue keysym) {
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const Entry& entry : kTable) {
        if (entry.keysym == keysym) return entry.keyCode;
    }
    for (const Entry& entry : kAliases) {
        if (entry.keysym == keysym) return entry.keyCode;
    }
    return std::nullopt;
}

Mapping<unsigned> maskForModifierFlags(quint64 flags) {
    if (flags & ModifierFlags::Function) return {0, KeyError::FnModifier};
    unsigned mask = 0;
    for (const auto& [flag, bit] : kModifiers) {
        if (flags & flag) mask |= bit;
    }
    return {mask, std::nullopt};
}

quint64 modifierFlagsForMask(unsigned mask) {
    quint64 flags = 0;
    for (const auto& [flag, bit] : kModifiers) {
        if (mask & bit) flags |= flag;
    }
    return flags;
}

Mapping<Chord> chordFor(quint16 keyCode, quint64 modifierFlags) {
    const Mapping<KeySymValue> key = keysymForKeyCode(keyCode);
    if (!key.ok()) return {{}, key.error};
    const Mapping<unsigned> mask = maskForModifierFlags(modifierFlags);
    if (!mask.ok()) return {{}, mask.error};
    return {Chord{key.value, mask.value}, std::nullopt};
}

}  // namespace tv::x11
