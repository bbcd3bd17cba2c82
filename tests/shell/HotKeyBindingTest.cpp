#include "shell/HotKeyBinding.h"

#include "platform/x11/X11KeyTable.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <QSet>

#include <limits>

namespace tv {
namespace {

constexpr quint64 kCommand = ModifierFlags::Command;

std::vector<HotKeyBinding> sampleBindings() {
    std::vector<HotKeyBinding> bindings;
    for (const HotKeyPreset preset : EnumCases<HotKeyPreset>::all)
        bindings.push_back(HotKeyBinding::preset(preset));
    for (const quint16 key :
         {quint16(0), quint16(49), quint16(63), quint16(127), std::numeric_limits<quint16>::max()}) {
        for (const quint64 modifiers : {quint64(0), kCommand, kCommand | 0x10000 /* caps lock */,
                                        std::numeric_limits<quint64>::max()}) {
            bindings.push_back(HotKeyBinding::custom(key, modifiers));
        }
    }
    return bindings;
}

TEST(HotKeyBinding, EveryBindingRoundTripsThroughItsStoredText) {
    for (const HotKeyBinding& binding : sampleBindings()) {
        const QString text = binding.rawString();
        EXPECT_EQ(HotKeyBinding::fromRawString(text), binding) << text.toStdString();
    }
    EXPECT_EQ(HotKeyBinding::custom(65535, std::numeric_limits<quint64>::max()).rawString(),
              QStringLiteral("custom:65535:18446744073709551615"));
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::OptionSpace).rawString(), QStringLiteral("option+space"));
}

TEST(HotKeyBinding, ParsingTable) {
    const struct {
        const char* text;
        std::optional<HotKeyBinding> binding;
    } cases[] = {
        {"custom:49:1048576", HotKeyBinding::custom(49, kCommand)},
        {"custom::12:34", HotKeyBinding::custom(12, 34)},  // leading colons are skipped
        {"custom:12:+34", HotKeyBinding::custom(12, 34)},
        {"custom:12:-0", HotKeyBinding::custom(12, 0)},
        {"custom:65535:0", HotKeyBinding::custom(65535, 0)},
        {"right_command", HotKeyBinding::preset(HotKeyPreset::RightCommand)},
        {"disabled", HotKeyBinding::preset(HotKeyPreset::Disabled)},
        {"custom:12:", std::nullopt},
        {"custom:12", std::nullopt},
        {"custom:", std::nullopt},
        {"custom:::", std::nullopt},
        {"custom:70000:0", std::nullopt},
        {"custom:65536:0", std::nullopt},
        {"custom:12:34:56", std::nullopt},
        {"custom:12::34", std::nullopt},
        {"custom:x:0", std::nullopt},
        {"custom:12:-1", std::nullopt},
        {"custom:12:+", std::nullopt},
        {"custom:12: 3", std::nullopt},
        {"custom:1:18446744073709551616", std::nullopt},
        {"Custom:49:0", std::nullopt},
        {"Right_Command", std::nullopt},
        {"right command", std::nullopt},
        {" right_command", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotKeyBinding::fromRawString(QString::fromUtf8(c.text)), c.binding) << c.text;
}

TEST(HotKeyBinding, EqualityAndHashing) {
    // A preset never equals the chord it describes; modifier sets compare unmasked.
    EXPECT_NE(HotKeyBinding::preset(HotKeyPreset::OptionSpace),
              HotKeyBinding::custom(49, ModifierFlags::Option));
    EXPECT_NE(HotKeyBinding::custom(49, kCommand), HotKeyBinding::custom(49, kCommand | 0x10000));
    EXPECT_EQ(HotKeyBinding(), HotKeyBinding::preset(HotKeyPreset::Disabled));

    QSet<HotKeyBinding> set;
    for (const HotKeyBinding& binding : sampleBindings()) set.insert(binding);
    EXPECT_EQ(set.size(), qsizetype(sampleBindings().size()));
    EXPECT_TRUE(set.contains(HotKeyBinding::custom(127, kCommand)));
}

TEST(HotKeyBinding, DisplayNames) {
    const struct {
        HotKeyBinding binding;
        const char* name;
    } cases[] = {
        {HotKeyBinding::preset(HotKeyPreset::Disabled), "None (disabled)"},
        {HotKeyBinding::preset(HotKeyPreset::Fn), "Fn key"},
        {HotKeyBinding::preset(HotKeyPreset::CommandSpace), "Super + Space"},
        {HotKeyBinding::custom(49, kCommand), "Super+Space"},
        {HotKeyBinding::custom(40, ModifierFlags::Control | ModifierFlags::Option), "Ctrl+Alt+K"},
        {HotKeyBinding::custom(96, ModifierFlags::Function), "Fn+F5"},
        {HotKeyBinding::custom(49, kCommand | ModifierFlags::Shift), "Shift+Super+Space"},
        {HotKeyBinding::custom(0, ~quint64(0)), "Ctrl+Alt+Shift+Super+Fn+A"},  // every other bit is ignored
        {HotKeyBinding::custom(0, 0x10000 | 0x200000), "A"},
        {HotKeyBinding::custom(14, 0), "E"},
        {HotKeyBinding::custom(10, kCommand), "Super+Key 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.binding.displayName(), QString::fromUtf8(c.name)) << c.name;
}

TEST(HotKeyBinding, KeyLabelsAndModifierCodes) {
    const struct {
        quint16 keyCode;
        const char* label;
    } labels[] = {
        {0, "A"},        {46, "M"},         {29, "0"},      {22, "6"},      {43, ","},
        {42, "\\"},      {50, "`"},         {36, "↩"},      {48, "⇥"},      {51, "⌫"},
        {53, "⎋"},       {117, "⌦"},        {123, "←"},     {126, "↑"},     {114, "Insert"},
        {116, "PageUp"}, {121, "PageDown"}, {122, "F1"},    {64, "F17"},    {90, "F20"},
        {76, "Key 76"},  {127, "Key 127"},  {54, "Key 54"}, {10, "Key 10"}, {65535, "Key 65535"},
    };
    for (const auto& c : labels)
        EXPECT_EQ(HotKeyBinding::keyDisplayName(c.keyCode), QString::fromUtf8(c.label));

    for (int code = 0; code < 200; ++code) {
        EXPECT_EQ(HotKeyBinding::isModifierKeyCode(quint16(code)), code >= 54 && code <= 63) << code;
    }
}

TEST(HotKeyBinding, TriggerStylesAndRegistration) {
    for (const HotKeyPreset preset : EnumCases<HotKeyPreset>::all) {
        const HotKeyBinding binding = HotKeyBinding::preset(preset);
        const bool modifierOnly = preset == HotKeyPreset::RightCommand ||
                                  preset == HotKeyPreset::LeftCommand ||
                                  preset == HotKeyPreset::RightOption || preset == HotKeyPreset::LeftOption ||
                                  preset == HotKeyPreset::Fn;
        EXPECT_EQ(binding.supportsAdvancedTriggerStyles(), modifierOnly) << rawValue(preset).toStdString();
        EXPECT_EQ(binding.isDisabled(), preset == HotKeyPreset::Disabled);
    }
    EXPECT_FALSE(HotKeyBinding::custom(55, kCommand).supportsAdvancedTriggerStyles());  // modifiers only

    using Chord = HotKeyChord;
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::OptionSpace).chordKeyAndModifiers(),
              (Chord{49, ModifierFlags::Option}));
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::CommandSpace).chordKeyAndModifiers(),
              (Chord{49, kCommand}));
    EXPECT_FALSE(HotKeyBinding::preset(HotKeyPreset::RightCommand).chordKeyAndModifiers());
    EXPECT_FALSE(HotKeyBinding::preset(HotKeyPreset::Disabled).chordKeyAndModifiers());
    // Modifiers pass unchanged; a key without a counterpart has no chord.
    EXPECT_EQ(HotKeyBinding::custom(40, kCommand | 0x10000).chordKeyAndModifiers(),
              (Chord{40, kCommand | 0x10000}));
    EXPECT_FALSE(HotKeyBinding::custom(10, kCommand).chordKeyAndModifiers());
    EXPECT_FALSE(HotKeyBinding::custom(63, 0).chordKeyAndModifiers());  // Fn
}

TEST(HotKeyBinding, RegistrationKeysAndRecordedChords) {
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::RightOption).registrationKey().chord, (HotKeyChord{61, 0}));
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::ControlSpace).registrationKey().chord,
              (HotKeyChord{49, ModifierFlags::Control}));
    EXPECT_EQ(HotKeyBinding::custom(40, kCommand | ModifierFlags::Shift).registrationKey().chord,
              (HotKeyChord{40, kCommand | ModifierFlags::Shift}));
    EXPECT_EQ(HotKeyBinding::preset(HotKeyPreset::Fn).registrationKey().error, HotKeyKeyError::FnKey);
    EXPECT_EQ(HotKeyBinding::custom(96, ModifierFlags::Function).registrationKey().error,
              HotKeyKeyError::FnModifier);
    EXPECT_EQ(HotKeyBinding::custom(10, kCommand).registrationKey().error, HotKeyKeyError::NoKey);
    EXPECT_FALSE(HotKeyBinding::preset(HotKeyPreset::Disabled).registrationKey().ok());

    EXPECT_EQ(HotKeyBinding::customFromX11(XK_K, x11::Mask::Mod4 | x11::Mask::Lock),
              HotKeyBinding::custom(40, kCommand));
    EXPECT_EQ(HotKeyBinding::customFromX11(XK_space, x11::Mask::Mod1),
              HotKeyBinding::custom(49, ModifierFlags::Option));
    EXPECT_FALSE(HotKeyBinding::customFromX11(XK_KP_Enter, 0));
}

TEST(HotKeyBinding, StoredHotKeyFallsBackToTheStyleDefault) {
    PreferencesStore& store = PreferencesStore::shared();
    const PresetIdentity minimal = PresetIdentity::builtIn(PolishPreset::Minimal);
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);

    EXPECT_EQ(hotKey(minimal, store), HotKeyBinding::preset(HotKeyPreset::RightCommand));
    setHotKey(HotKeyBinding::custom(49, kCommand), shape, store);
    EXPECT_EQ(store.hotKeyText(shape), QStringLiteral("custom:49:1048576"));
    EXPECT_EQ(hotKey(shape, store), HotKeyBinding::custom(49, kCommand));
    store.setHotKeyText(QStringLiteral("Right_Command"), minimal);
    EXPECT_EQ(hotKey(minimal, store), HotKeyBinding::preset(HotKeyPreset::RightCommand));
    store.setHotKeyText(QStringLiteral("custom:12"), shape);
    EXPECT_EQ(hotKey(shape, store), HotKeyBinding::preset(HotKeyPreset::Disabled));
}

}  // namespace
}  // namespace tv
