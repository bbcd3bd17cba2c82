#include "config/Choices.h"

namespace tv {

QString rawValue(ModelChoice m) {
    switch (m) {
        case ModelChoice::Tiny:
            return QStringLiteral("openai_whisper-tiny");
        case ModelChoice::Base:
            return QStringLiteral("openai_whisper-base");
        case ModelChoice::Small:
            return QStringLiteral("openai_whisper-small");
        case ModelChoice::Medium:
            return QStringLiteral("openai_whisper-medium");
        case ModelChoice::LargeV3:
            return QStringLiteral("openai_whisper-large-v3");
        case ModelChoice::LargeV3Turbo:
            return QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
    }
    return {};
}

QString shortName(ModelChoice m) {
    switch (m) {
        case ModelChoice::Tiny:
            return QStringLiteral("Tiny");
        case ModelChoice::Base:
            return QStringLiteral("Base");
        case ModelChoice::Small:
            return QStringLiteral("Small");
        case ModelChoice::Medium:
            return QStringLiteral("Medium");
        case ModelChoice::LargeV3:
            return QStringLiteral("Large v3");
        case ModelChoice::LargeV3Turbo:
            return QStringLiteral("Large v3 Turbo");
    }
    return {};
}

QString displayName(ModelChoice m) {
    switch (m) {
        case ModelChoice::Tiny:
            return QStringLiteral("Tiny (75 MB, fastest, low accuracy)");
        case ModelChoice::Base:
            return QStringLiteral("Base (150 MB, fast)");
        case ModelChoice::Small:
            return QStringLiteral("Small (500 MB, balanced)");
        case ModelChoice::Medium:
            return QStringLiteral("Medium (1.5 GB)");
        case ModelChoice::LargeV3:
            return QStringLiteral("Large v3 (3 GB, best multilingual)");
        case ModelChoice::LargeV3Turbo:
            return QStringLiteral("Large v3 Turbo (1.6 GB, fast + accurate)");
    }
    return {};
}

QString rawValue(HotKeyPreset p) {
    switch (p) {
        case HotKeyPreset::Disabled:
            return QStringLiteral("disabled");
        case HotKeyPreset::RightCommand:
            return QStringLiteral("right_command");
        case HotKeyPreset::LeftCommand:
            return QStringLiteral("left_command");
        case HotKeyPreset::RightOption:
            return QStringLiteral("right_option");
        case HotKeyPreset::LeftOption:
            return QStringLiteral("left_option");
        case HotKeyPreset::Fn:
            return QStringLiteral("fn");
        case HotKeyPreset::OptionSpace:
            return QStringLiteral("option+space");
        case HotKeyPreset::ControlSpace:
            return QStringLiteral("control+space");
        case HotKeyPreset::CommandSpace:
            return QStringLiteral("command+space");
    }
    return {};
}

QString displayName(HotKeyPreset p) {
    switch (p) {
        case HotKeyPreset::Disabled:
            return QStringLiteral("None (disabled)");
        case HotKeyPreset::RightCommand:
            return QStringLiteral("Right Super");
        case HotKeyPreset::LeftCommand:
            return QStringLiteral("Left Super");
        case HotKeyPreset::RightOption:
            return QStringLiteral("Right Alt");
        case HotKeyPreset::LeftOption:
            return QStringLiteral("Left Alt");
        case HotKeyPreset::Fn:
            return QStringLiteral("Fn key");
        case HotKeyPreset::OptionSpace:
            return QStringLiteral("Alt + Space");
        case HotKeyPreset::ControlSpace:
            return QStringLiteral("Ctrl + Space");
        case HotKeyPreset::CommandSpace:
            return QStringLiteral("Super + Space");
    }
    return {};
}

bool isModifierOnly(HotKeyPreset p) { return modifierFlag(p).has_value(); }

quint16 keyCode(HotKeyPreset p) {
    switch (p) {
        case HotKeyPreset::Disabled:
            return 0;
        case HotKeyPreset::RightCommand:
            return 54;
        case HotKeyPreset::LeftCommand:
            return 55;
        case HotKeyPreset::RightOption:
            return 61;
        case HotKeyPreset::LeftOption:
            return 58;
        case HotKeyPreset::Fn:
            return 63;
        case HotKeyPreset::OptionSpace:
        case HotKeyPreset::ControlSpace:
        case HotKeyPreset::CommandSpace:
            return kSpaceKeyCode;
    }
    return 0;
}

std::optional<quint64> modifierFlag(HotKeyPreset p) {
    switch (p) {
        case HotKeyPreset::RightCommand:
        case HotKeyPreset::LeftCommand:
            return ModifierFlags::Command;
        case HotKeyPreset::RightOption:
        case HotKeyPreset::LeftOption:
            return ModifierFlags::Option;
        case HotKeyPreset::Fn:
            return ModifierFlags::Function;
        default:
            return std::nullopt;
    }
}

std::optional<KeyChord> chordKeyAndModifiers(HotKeyPreset p) {
    switch (p) {
        case HotKeyPreset::OptionSpace:
            return KeyChord{kSpaceKeyCode, ModifierFlags::Option};
        case HotKeyPreset::ControlSpace:
            return KeyChord{kSpaceKeyCode, ModifierFlags::Control};
        case HotKeyPreset::CommandSpace:
            return KeyChord{kSpaceKeyCode, ModifierFlags::Command};
        default:
            return std::nullopt;
    }
}

bool requiresSuppression(HotKeyPreset p) { return p == HotKeyPreset::Fn; }

QString rawValue(HotKeyTriggerStyle s) {
    switch (s) {
        case HotKeyTriggerStyle::SingleTap:
            return QStringLiteral("single_tap");
        case HotKeyTriggerStyle::DoubleTap:
            return QStringLiteral("double_tap");
        case HotKeyTriggerStyle::Hold:
            return QStringLiteral("hold");
    }
    return {};
}

QString displayName(HotKeyTriggerStyle s) {
    switch (s) {
        case HotKeyTriggerStyle::SingleTap:
            return QStringLiteral("Single tap (toggle)");
        case HotKeyTriggerStyle::DoubleTap:
            return QStringLiteral("Double tap (toggle)");
        case HotKeyTriggerStyle::Hold:
            return QStringLiteral("Hold (push-to-talk)");
    }
    return {};
}

QString rawValue(VolcengineMode m) {
    return m == VolcengineMode::Polished ? QStringLiteral("polished") : QStringLiteral("faithful");
}

QString endpointPath(VolcengineMode m) {
    return m == VolcengineMode::Polished ? QStringLiteral("/api/v3/sauc/bigmodel_nostream")
                                         : QStringLiteral("/api/v3/sauc/bigmodel_async");
}

QString volcengineStreamingHost() { return QStringLiteral("openspeech.bytedance.com"); }

QUrl endpoint(VolcengineMode m) {
    return QUrl(QStringLiteral("wss://") + volcengineStreamingHost() + endpointPath(m));
}

bool enableRescoring(VolcengineMode m) { return m == VolcengineMode::Faithful; }
bool streamsPartialsToHUD(VolcengineMode m) { return m == VolcengineMode::Faithful; }

}  // namespace tv
