#pragma once

#include "config/Choices.h"
#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"
#include "platform/GlobalHotKeys.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <variant>

namespace tv {

// A style's hot key: one of the built-in presets, or a chord the user recorded (a stored
// virtual key code and the full modifier-flag value, kept unmasked). Stored as text.
class HotKeyBinding {
public:
    // What the global registration takes: a stored key code and modifier flags, or why the
    // binding has none.
    struct RegistrationKey {
        std::optional<HotKeyChord> chord;
        std::optional<HotKeyKeyError> error;
        bool ok() const { return chord.has_value(); }
    };

    HotKeyBinding() : value_(HotKeyPreset::Disabled) {}
    static HotKeyBinding preset(HotKeyPreset preset) { return HotKeyBinding(preset); }
    static HotKeyBinding custom(quint16 keyCode, quint64 modifiers) {
        return HotKeyBinding(KeyChord{keyCode, modifiers});
    }

    std::optional<HotKeyPreset> presetValue() const;
    std::optional<KeyChord> customChord() const;

    bool isDisabled() const { return presetValue() == HotKeyPreset::Disabled; }
    // Double tap and hold: only the five modifier-only presets.
    bool supportsAdvancedTriggerStyles() const;
    // The chord to register, or none: a custom chord whose key has a counterpart key, or a
    // space-chord preset. Modifier flags pass unchanged; the backend rejects what it cannot grab.
    std::optional<HotKeyChord> chordKeyAndModifiers() const;
    // Everything a backend needs to watch this binding: a chord, or a modifier-only preset's own
    // key with no modifiers. Fails for the Fn key, a chord needing Fn, a key without a
    // counterpart, and the disabled preset (NoKey: it has no key).
    RegistrationKey registrationKey() const;

    // "right_command", ..., or "custom:<keyCode>:<modifiers>" in decimal.
    QString rawString() const;
    static std::optional<HotKeyBinding> fromRawString(const QString& text);

    // The preset's name, or the formatted chord.
    QString displayName() const;

    // A chord recorded from an X key event: the key's unshifted keysym and the event's state.
    // None when the keysym has no stored key code.
    static std::optional<HotKeyBinding> customFromX11(quint32 keysym, unsigned mask);

    // Modifier symbols (control, option, shift, command, function) followed by the key label.
    static QString formatChord(quint16 keyCode, quint64 modifiers);
    static QString keyDisplayName(quint16 keyCode);
    // Codes 54 to 63: the modifier keys, ignored while recording a chord's main key.
    static bool isModifierKeyCode(quint16 keyCode) { return keyCode >= 54 && keyCode <= 63; }

    friend bool operator==(const HotKeyBinding&, const HotKeyBinding&) = default;

private:
    explicit HotKeyBinding(HotKeyPreset preset) : value_(preset) {}
    explicit HotKeyBinding(KeyChord chord) : value_(chord) {}

    std::variant<HotKeyPreset, KeyChord> value_;
};

size_t qHash(const HotKeyBinding& binding, size_t seed = 0);

// A style's hot key from the settings: the stored text parsed, or the style's default preset
// when the text is missing or does not parse.
HotKeyBinding hotKey(const PresetIdentity& identity,
                     const PreferencesStore& store = PreferencesStore::shared());
void setHotKey(const HotKeyBinding& binding, const PresetIdentity& identity,
               PreferencesStore& store = PreferencesStore::shared());

}  // namespace tv

template <>
struct std::hash<tv::HotKeyBinding> {
    size_t operator()(const tv::HotKeyBinding& binding) const noexcept { return tv::qHash(binding); }
};
