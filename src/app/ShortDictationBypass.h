#pragma once

#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"

#include <QString>

#include <optional>

namespace tv::ShortDictationBypass {

// Upper bounds of a dictation short enough to skip the LLM; values below 1 act as 1.
using Thresholds = ShortDictationThresholds;

// The text with whitespace and edge punctuation (".。,，;；:：、") trimmed; none when empty or
// when it ends in a question or exclamation mark (those go to the LLM).
std::optional<QString> normalizedCandidate(const QString& text);
// "://" or a leading "www." (any case), or an "@".
bool looksLikeURLOrEmail(const QString& text);
// A comma, semicolon or colon (ASCII or full-width), or a line break.
bool hasInternalBreak(const QString& text);

// True when the dictation is a word or two, or a few CJK characters. Pure; any thread.
bool shouldSkip(const QString& text, const Thresholds& thresholds);

}  // namespace tv::ShortDictationBypass

namespace tv {

// Why the polish step did not call the LLM.
enum class LLMSkipReason { ShortUtterance };
QString logName(LLMSkipReason reason);  // "short_utterance"

// Only the built-in shape style bypasses, and only while its per-style switch is on.
std::optional<LLMSkipReason> shortDictationBypassReason(const PresetIdentity& style, const QString& text,
                                                        bool bypassEnabled,
                                                        const ShortDictationBypass::Thresholds& thresholds);
// The same with the switch and the thresholds read from the settings.
std::optional<LLMSkipReason> shortDictationBypassReason(
    const PresetIdentity& style, const QString& text,
    const PreferencesStore& store = PreferencesStore::shared());

}  // namespace tv
