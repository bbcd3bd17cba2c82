#pragma once

// Small closed choices persisted as strings and shown in menus and pickers: the on-device
// Whisper model, the built-in hot keys, the trigger style and the Volcengine mode.

#include "config/EnumCases.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <array>
#include <optional>

namespace tv {

// --- On-device Whisper model ("modelName"). The raw value is the model variant's name.
enum class ModelChoice { Tiny, Base, Small, Medium, LargeV3, LargeV3Turbo };

template <>
struct EnumCases<ModelChoice> {
    static constexpr std::array all{ModelChoice::Tiny,   ModelChoice::Base,    ModelChoice::Small,
                                    ModelChoice::Medium, ModelChoice::LargeV3, ModelChoice::LargeV3Turbo};
};

QString rawValue(ModelChoice m);
inline QString id(ModelChoice m) { return rawValue(m); }
QString shortName(ModelChoice m);
QString displayName(ModelChoice m);

// --- Modifier flags and key codes as the stored hot-key forms carry them (virtual key codes and
// event flags of the platform the forms were defined on; the X11 table maps them).
namespace ModifierFlags {
inline constexpr quint64 Shift = 0x20000;
inline constexpr quint64 Control = 0x40000;
inline constexpr quint64 Option = 0x80000;
inline constexpr quint64 Command = 0x100000;
inline constexpr quint64 Function = 0x800000;
}  // namespace ModifierFlags

inline constexpr quint16 kSpaceKeyCode = 49;

// --- Built-in hot keys: a modifier pressed on its own, or Space with one modifier.
enum class HotKeyPreset {
    Disabled,
    RightCommand,
    LeftCommand,
    RightOption,
    LeftOption,
    Fn,
    OptionSpace,
    ControlSpace,
    CommandSpace,
};

template <>
struct EnumCases<HotKeyPreset> {
    static constexpr std::array all{
        HotKeyPreset::Disabled,    HotKeyPreset::RightCommand, HotKeyPreset::LeftCommand,
        HotKeyPreset::RightOption, HotKeyPreset::LeftOption,   HotKeyPreset::Fn,
        HotKeyPreset::OptionSpace, HotKeyPreset::ControlSpace, HotKeyPreset::CommandSpace};
};

struct KeyChord {
    quint16 keyCode;
    quint64 modifiers;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

QString rawValue(HotKeyPreset p);
inline QString id(HotKeyPreset p) { return rawValue(p); }
QString displayName(HotKeyPreset p);
bool isModifierOnly(HotKeyPreset p);
// 54 right Command, 55 left Command, 61 right Option, 58 left Option, 63 Fn, 49 the chords, 0 disabled.
quint16 keyCode(HotKeyPreset p);
// The flag that is down while the modifier-only key is held; none for disabled and the chords.
std::optional<quint64> modifierFlag(HotKeyPreset p);
// Space with Option, Control or Command for the three chords; none otherwise.
std::optional<KeyChord> chordKeyAndModifiers(HotKeyPreset p);
// Only Fn: it must be watched by something that can swallow the key.
bool requiresSuppression(HotKeyPreset p);

// --- How a style's hot key starts and stops dictation.
enum class HotKeyTriggerStyle { SingleTap, DoubleTap, Hold };

template <>
struct EnumCases<HotKeyTriggerStyle> {
    static constexpr std::array all{HotKeyTriggerStyle::SingleTap, HotKeyTriggerStyle::DoubleTap,
                                    HotKeyTriggerStyle::Hold};
};

QString rawValue(HotKeyTriggerStyle s);
inline QString id(HotKeyTriggerStyle s) { return rawValue(s); }
QString displayName(HotKeyTriggerStyle s);

// --- Volcengine recognition mode ("volcengineMode").
enum class VolcengineMode { Faithful, Polished };

template <>
struct EnumCases<VolcengineMode> {
    static constexpr std::array all{VolcengineMode::Faithful, VolcengineMode::Polished};
};

QString rawValue(VolcengineMode m);
inline QString id(VolcengineMode m) { return rawValue(m); }
// The WebSocket path of the mode; endpoint() joins it to the built-in host.
QString endpointPath(VolcengineMode m);
QUrl endpoint(VolcengineMode m);
// The built-in host of the Volcengine streaming speech service (wss).
QString volcengineStreamingHost();
bool enableRescoring(VolcengineMode m);
bool streamsPartialsToHUD(VolcengineMode m);

inline size_t qHash(ModelChoice v, size_t seed = 0) { return ::qHash(static_cast<int>(v), seed); }
inline size_t qHash(HotKeyPreset v, size_t seed = 0) { return ::qHash(static_cast<int>(v), seed); }
inline size_t qHash(HotKeyTriggerStyle v, size_t seed = 0) { return ::qHash(static_cast<int>(v), seed); }
inline size_t qHash(VolcengineMode v, size_t seed = 0) { return ::qHash(static_cast<int>(v), seed); }

}  // namespace tv
