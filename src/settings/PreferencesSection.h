#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tv {

// The sections of the settings window, in sidebar order.
enum class PreferencesSection {
    General,
    SetupCheck,
    AsrService,
    LlmService,
    Presets,
    Playground,
    SmartRouting,
    Language,
    Snippets,
    Dictionary,
    Recording,
    History,
    Stats,
    Storage,
    DataPrivacy,
    Advanced,
    About,
};

inline constexpr std::array kPreferencesSections{
    PreferencesSection::General,      PreferencesSection::SetupCheck, PreferencesSection::AsrService,
    PreferencesSection::LlmService,   PreferencesSection::Presets,    PreferencesSection::Playground,
    PreferencesSection::SmartRouting, PreferencesSection::Language,   PreferencesSection::Snippets,
    PreferencesSection::Dictionary,   PreferencesSection::Recording,  PreferencesSection::History,
    PreferencesSection::Stats,        PreferencesSection::Storage,    PreferencesSection::DataPrivacy,
    PreferencesSection::Advanced,     PreferencesSection::About,
};

// "general", "setupCheck", ... (the case names).
QString rawValue(PreferencesSection section);
std::optional<PreferencesSection> preferencesSectionFromRaw(const QString& raw);
QString title(PreferencesSection section);
// The pane header's one sentence.
QString subtitle(PreferencesSection section);
// The symbol the icon draws ("gear", "checklist", ...), and its bundled resource path.
QString iconName(PreferencesSection section);
QString iconPath(PreferencesSection section);
// The widest the detail content (pane and its inset) grows.
int detailMaxWidth(PreferencesSection section);

}  // namespace tv
