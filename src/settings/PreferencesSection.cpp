/*
 * Supplies the fixed texts and icon names of the settings sections from one table, and the width
 * limit of their content. The text and icon accessors go through info, which uses the enum value
 * as the row index, so the rows must stand in enum order. preferencesSectionFromRaw goes the other
 * way, scanning kPreferencesSections for the section with a given raw value.
 */
#include "settings/PreferencesSection.h"

#include "settings/controls/Style.h"

namespace tv {

namespace {

// Pointers to string literals let the table be constexpr; a QString is made only when asked for.
// raw is an identifier and need not follow the title: "presets" is shown as "LLM Style".
struct SectionInfo {
    const char* raw;
    const char* title;
    const char* icon;
    const char* subtitle;
};

// clang-format off
constexpr SectionInfo kInfo[] = {
    {"general", "General", "gear",
     "System-level behavior. Model and provider choices live in ASR Service / LLM Service."},
    {"setupCheck", "Setup Check", "checklist", "The shortest path to a working dictation setup."},
    {"asrService", "ASR Service", "waveform.badge.mic",
     "Pick which engine transcribes your microphone. Click a row to view or edit its settings; the radio "
     "sets active."},
    {"llmService", "LLM Service", "wand.and.stars",
     "Pick the LLM that polishes / translates / rewrites. Click a row to edit; the radio sets active. Use "
     "the Verbatim style if you don't want any LLM at all."},
    {"presets", "LLM Style", "square.stack.3d.up",
     "Six built-in styles from no-LLM to full rewrite, plus your own. The checkbox enables / disables the "
     "style's hotkey without losing the binding — handy when you want to mute everything during a call."},
    {"playground", "LLM Playground", "flask",
     "Compare two (style, LLM, prompt) combinations side by side. Useful for tuning a style's prompt or "
     "picking between LLM providers without recording new audio."},
    {"smartRouting", "Smart Routing", "arrow.triangle.branch",
     "Route the Primary style's hotkey to a different style (and optionally a different LLM) based on the "
     "frontmost app. Other hotkeys are not affected."},
    {"language", "Language", "character.bubble", "Source language (ASR) and translate target language."},
    {"snippets", "Snippets", "text.append",
     "Reusable text blocks (signatures, templates, frequent phrasing). Pick one from the tray menu's "
     "Snippets submenu — the body is pasted at the cursor."},
    {"dictionary", "Dictionary", "book",
     "Words to bias Whisper toward, and post-transcription text replacements."},
    {"recording", "Recording", "waveform", "Audio capture, sounds, and streaming behavior."},
    {"history", "History", "clock.arrow.circlepath", "Where past dictations and search index are stored."},
    {"stats", "Stats", "chart.bar", "Your dictation activity at a glance."},
    {"storage", "Storage", "internaldrive",
     "Where Talvaron saves audio recordings, transcripts, vocabulary, and the search index."},
    {"dataPrivacy", "Data & Privacy", "hand.raised",
     "Where your speech data lives and when it leaves this computer."},
    {"advanced", "Advanced", "slider.horizontal.3",
     "Files, dictionaries, and tools you should not need every day."},
    {"about", "About", "info.circle", "Build identity, project home, and update checks."},
};
// clang-format on

static_assert(std::size(kInfo) == kPreferencesSections.size());

// Playground has the value 5 and so reads the sixth row. The static_assert compares only the
// number of rows, so two swapped rows would still build and show each other's texts; a new section
// goes at the same position in the enum, the array and the table.
const SectionInfo& info(PreferencesSection section) { return kInfo[static_cast<int>(section)]; }

}  // namespace

QString rawValue(PreferencesSection section) { return QString::fromLatin1(info(section).raw); }

// Compares exactly, letter case included: "playground" is found, while "Playground" and an empty
// string give nullopt.
std::optional<PreferencesSection> preferencesSectionFromRaw(const QString& raw) {
    for (const PreferencesSection s : kPreferencesSections) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

QString title(PreferencesSection section) { return QString::fromUtf8(info(section).title); }
// Read as UTF-8 because some subtitles hold a dash outside Latin-1, which fromLatin1 would turn
// into several wrong characters.
QString subtitle(PreferencesSection section) { return QString::fromUtf8(info(section).subtitle); }
QString iconName(PreferencesSection section) { return QString::fromLatin1(info(section).icon); }
QString iconPath(PreferencesSection section) { return symbolPath(iconName(section)); }

// The playground compares two lanes side by side, so it may grow to nearly twice the width of the
// others.
int detailMaxWidth(PreferencesSection section) {
    return section == PreferencesSection::Playground ? 1200 : 640;
}

}  // namespace tv
