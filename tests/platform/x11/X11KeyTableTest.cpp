/*
 * Checks the translation between stored key codes and X keysyms, and between stored modifier flags
 * and X modifier masks, by calling the table functions directly, with no display opened. A key is
 * looked up forwards to a keysym or an error, then backwards to its code, and chords combine that
 * key lookup with the flag translation. Literal pairs fix the actual values, while the sweeps over
 * all codes and presets check that both directions agree.
 */
#include "platform/x11/X11KeyTable.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace tv::x11 {
namespace {

// A pair that must hold in both directions, so only the keysym a code itself yields belongs here.
// XK_Help does not fit: it leads to 114, but 114 leads back to XK_Insert.
struct KeyCase {
    quint16 keyCode;
    KeySymValue keysym;
};

// Stored codes without a keysym: the ISO section key, keypad keys, and codes past the table.
constexpr quint16 kUnmapped[] = {10, 65, 67, 69, 71, 75, 76, 78, 81, 82, 92, 127};

TEST(X11KeyTable, KnownKeysMapBothWays) {
    const KeyCase cases[] = {
        {0, XK_a},           {11, XK_b},         {46, XK_m},           {6, XK_z},
        {29, XK_0},          {18, XK_1},         {22, XK_6},           {23, XK_5},
        {25, XK_9},          {28, XK_8},         {122, XK_F1},         {120, XK_F2},
        {99, XK_F3},         {111, XK_F12},      {105, XK_F13},        {64, XK_F17},
        {90, XK_F20},        {49, XK_space},     {36, XK_Return},      {48, XK_Tab},
        {53, XK_Escape},     {51, XK_BackSpace}, {117, XK_Delete},     {123, XK_Left},
        {124, XK_Right},     {125, XK_Down},     {126, XK_Up},         {115, XK_Home},
        {119, XK_End},       {116, XK_Prior},    {121, XK_Next},       {114, XK_Insert},
        {24, XK_equal},      {27, XK_minus},     {33, XK_bracketleft}, {30, XK_bracketright},
        {39, XK_apostrophe}, {41, XK_semicolon}, {42, XK_backslash},   {43, XK_comma},
        {44, XK_slash},      {47, XK_period},    {50, XK_grave},       {54, XK_Super_R},
        {55, XK_Super_L},    {58, XK_Alt_L},     {61, XK_Alt_R},       {59, XK_Control_L},
        {62, XK_Control_R},  {56, XK_Shift_L},   {60, XK_Shift_R},     {57, XK_Caps_Lock},
    };
    for (const KeyCase& c : cases) {
        const Mapping<KeySymValue> key = keysymForKeyCode(c.keyCode);
        EXPECT_TRUE(key.ok()) << c.keyCode;
        EXPECT_EQ(key.value, c.keysym) << c.keyCode;
        EXPECT_EQ(keyCodeForKeysym(c.keysym), c.keyCode) << c.keyCode;
    }
}

TEST(X11KeyTable, EveryMappedCodeRoundTripsAndTheTableIsComplete) {
    // Letters, digits, punctuation, named keys, F1-F20 and the modifier keys: 26 + 10 + 11 + 15 + 20 + 9.
    int mapped = 0;
    // The counter is an int because a quint16 would wrap from 0xFFFF to 0 and the loop would never
    // end.
    for (int code = 0; code <= 0xFFFF; ++code) {
        const Mapping<KeySymValue> key = keysymForKeyCode(quint16(code));
        if (!key.ok()) continue;
        ++mapped;
        // Two codes sharing one keysym would fail here, since the reverse lookup can give only one
        // of them back.
        EXPECT_EQ(keyCodeForKeysym(key.value), code) << code;
    }
    // A key added to or dropped from the table changes this total, so the sum above has to be
    // updated with it.
    EXPECT_EQ(mapped, 91);
    // The sweep skips a failed lookup whatever its error; here the kind of error is fixed too.
    for (const quint16 code : kUnmapped) {
        EXPECT_EQ(keysymForKeyCode(code).error, KeyError::NoKeySym) << code;
    }
}

TEST(X11KeyTable, FnIsReportedNotMapped) {
    const Mapping<KeySymValue> fnKey = keysymForKeyCode(kFnKeyCode);
    EXPECT_EQ(fnKey.error, KeyError::FnKey);
    // Command alone would map to Mod4, but the Function flag fails the whole translation instead
    // of being dropped.
    EXPECT_EQ(maskForModifierFlags(ModifierFlags::Function | ModifierFlags::Command).error,
              KeyError::FnModifier);
    // The key's error comes before the modifier's, so FnModifier here also shows that code 96 has
    // a keysym.
    EXPECT_EQ(chordFor(96, ModifierFlags::Function).error, KeyError::FnModifier);
    EXPECT_EQ(chordFor(kFnKeyCode, 0).error, KeyError::FnKey);
    EXPECT_EQ(chordFor(10, ModifierFlags::Function).error, KeyError::NoKeySym);  // the key's error wins
    for (const KeyError error : {KeyError::FnKey, KeyError::FnModifier, KeyError::NoKeySym}) {
        EXPECT_TRUE(keyErrorMessage(error).endsWith(QLatin1Char('.')));
    }
}

TEST(X11KeyTable, ModifierFlagsAndMasks) {
    const struct {
        quint64 flags;
        unsigned mask;
    } cases[] = {
        {0, 0},
        {ModifierFlags::Command, Mask::Mod4},
        {ModifierFlags::Option, Mask::Mod1},
        {ModifierFlags::Control, Mask::Control},
        {ModifierFlags::Shift, Mask::Shift},
        {ModifierFlags::Command | ModifierFlags::Shift | ModifierFlags::Option | ModifierFlags::Control,
         Mask::Mod4 | Mask::Shift | Mask::Mod1 | Mask::Control},
    };
    // The same row is used both ways, which works because its flags have a mask bit each; ignored
    // flags could not come back and are checked separately below.
    for (const auto& c : cases) {
        const Mapping<unsigned> mask = maskForModifierFlags(c.flags);
        ASSERT_TRUE(mask.ok());
        EXPECT_EQ(mask.value, c.mask) << c.flags;
        EXPECT_EQ(modifierFlagsForMask(c.mask), c.flags) << c.mask;
    }
    // Caps Lock, numeric pad, help and device bits say nothing about the chord; nor do Lock and NumLock.
    EXPECT_EQ(maskForModifierFlags(ModifierFlags::Command | 0x10000 | 0x200000 | 0x400000 | 0x8).value,
              Mask::Mod4);
    EXPECT_EQ(modifierFlagsForMask(Mask::Control | Mask::Lock | Mask::Mod2), ModifierFlags::Control);
}

TEST(X11KeyTable, KeysymsOfOtherLevels) {
    // Code 0 is the A key, so this 0 is a found code and not a missing one.
    EXPECT_EQ(keyCodeForKeysym(XK_A), 0);
    EXPECT_EQ(keyCodeForKeysym(XK_Z), 6);
    // Shift+Tab produces this keysym in X, and it must still lead to the Tab key's code.
    EXPECT_EQ(keyCodeForKeysym(XK_ISO_Left_Tab), 48);
    EXPECT_EQ(keyCodeForKeysym(XK_Help), 114);
    // Shifted letters resolve to their key, but shifted symbols do not: XK_exclam is not taken for
    // the 1 key.
    EXPECT_FALSE(keyCodeForKeysym(XK_exclam));
    // The keypad's Enter is not folded into Return, code 36.
    EXPECT_FALSE(keyCodeForKeysym(XK_KP_Enter));
    EXPECT_FALSE(keyCodeForKeysym(0));
}

TEST(X11KeyTable, EveryPresetMapsOrIsReported) {
    for (const HotKeyPreset preset : EnumCases<HotKeyPreset>::all) {
        SCOPED_TRACE(rawValue(preset).toStdString());
        // A preset with a chord must use the space key; one on another key would fail the keysym
        // check below.
        if (const std::optional<KeyChord> chord = chordKeyAndModifiers(preset)) {
            const Mapping<Chord> x = chordFor(chord->keyCode, chord->modifiers);
            ASSERT_TRUE(x.ok());
            EXPECT_EQ(x.value.keysym, KeySymValue(XK_space));
            EXPECT_EQ(keyCodeForKeysym(x.value.keysym), chord->keyCode);
            // A flag the mask cannot carry would be lost on the way and make this comparison fail.
            EXPECT_EQ(modifierFlagsForMask(x.value.mask), chord->modifiers);
        } else if (preset == HotKeyPreset::Fn) {
            // This branch has to come before the modifier-only one, whose ASSERT_TRUE would fail
            // for a key without a keysym.
            EXPECT_EQ(keysymForKeyCode(keyCode(preset)).error, KeyError::FnKey);
        } else if (isModifierOnly(preset)) {
            const Mapping<KeySymValue> key = keysymForKeyCode(keyCode(preset));
            ASSERT_TRUE(key.ok());
            EXPECT_EQ(keyCodeForKeysym(key.value), keyCode(preset));
        }
    }
    // The round trips above would still pass if Mod1 and Mod4 were swapped in both directions;
    // these literal values would not.
    EXPECT_EQ(chordFor(49, ModifierFlags::Option).value, (Chord{XK_space, Mask::Mod1}));
    EXPECT_EQ(chordFor(49, ModifierFlags::Control).value, (Chord{XK_space, Mask::Control}));
    EXPECT_EQ(chordFor(49, ModifierFlags::Command).value, (Chord{XK_space, Mask::Mod4}));
    EXPECT_EQ(keysymForKeyCode(keyCode(HotKeyPreset::RightCommand)).value, KeySymValue(XK_Super_R));
    EXPECT_EQ(keysymForKeyCode(keyCode(HotKeyPreset::LeftOption)).value, KeySymValue(XK_Alt_L));
}

}  // namespace
}  // namespace tv::x11
