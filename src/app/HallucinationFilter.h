#pragma once

#include <QSet>
#include <QString>

namespace tv::HallucinationFilter {

// The volunteer subtitling community whose credit line speech models invent from silence.
inline constexpr const char* kSubtitleCommunityDomain = "Amara.org";

// The filler texts compared exactly (case-sensitive) with the normalised transcript.
const QSet<QString>& exactPhrases();

// Whitespace runs (Unicode, line breaks and the ideographic space included) become one space,
// both ends are trimmed, and one trailing "。" is removed.
QString normalize(const QString& text);

// True for an empty or whitespace-only transcript, a known filler phrase, or a short text
// (under 50 characters) carrying one of the known credit fragments. Pure; any thread.
bool isHallucination(const QString& text);

}  // namespace tv::HallucinationFilter
