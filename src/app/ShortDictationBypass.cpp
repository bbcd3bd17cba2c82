/*
 * Decides whether a dictation is short enough to go without the LLM. A style other than Shape, or
 * a switch that is off, ends the check first. Then the text is trimmed to a candidate, which is
 * turned away if it looks like a URL or mail address or holds a break between parts. Last, its
 * Latin words and CJK characters are held against the thresholds. An answer of none gives no
 * reason to skip, and no state is kept between calls.
 */
#include "app/ShortDictationBypass.h"

#include "base/TextMetrics.h"

#include <QList>

#include <algorithm>
#include <string>

namespace tv::ShortDictationBypass {

namespace {

bool isFinalMark(char32_t c) { return c == U'?' || c == U'\uFF1F' || c == U'!' || c == U'\uFF01'; }

bool isEdgePunctuation(char32_t c) {
    static constexpr char32_t kEdge[] = {U'.',      U'\u3002', U',',      U'\uFF0C', U';',
                                         U'\uFF1B', U':',      U'\uFF1A', U'\u3001'};
    return std::find(std::begin(kEdge), std::end(kEdge), c) != std::end(kEdge);
}

bool isInternalBreak(char32_t c) {
    static constexpr char32_t kBreaks[] = {U',', U'\uFF0C', U';', U'\uFF1B', U':', U'\uFF1A', U'\n', U'\r'};
    return std::find(std::begin(kBreaks), std::end(kBreaks), c) != std::end(kBreaks);
}

}  // namespace

std::optional<QString> normalizedCandidate(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;

    // Compared as whole code points, so a character outside the BMP counts as one. The last one is
    // tested before the edges are trimmed; back() is valid because the text is not empty here.
    const QList<uint> scalars = trimmed.toUcs4();
    if (isFinalMark(scalars.back())) return std::nullopt;

    qsizetype begin = 0;
    qsizetype end = scalars.size();
    while (begin < end && isEdgePunctuation(scalars[begin])) ++begin;
    while (end > begin && isEdgePunctuation(scalars[end - 1])) --end;
    const std::u32string kept(scalars.begin() + begin, scalars.begin() + end);
    // The second trim takes the spaces that stood between words and punctuation: "hello ,,"
    // becomes "hello " and then "hello". Text of punctuation alone ends up empty.
    const QString candidate = QString::fromStdU32String(kept).trimmed();
    if (candidate.isEmpty()) return std::nullopt;
    return candidate;
}

bool looksLikeURLOrEmail(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(QStringLiteral("://")) || lower.startsWith(QStringLiteral("www.")) ||
           text.contains(QLatin1Char('@'));
}

bool hasInternalBreak(const QString& text) {
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return isInternalBreak(c); });
}

bool shouldSkip(const QString& text, const Thresholds& thresholds) {
    const std::optional<QString> candidate = normalizedCandidate(text);
    if (!candidate) return false;
    if (looksLikeURLOrEmail(*candidate)) return false;
    // Edge marks are already gone, so a mark found now stands between two parts: "yes," can pass,
    // "yes, please" cannot.
    if (hasInternalBreak(*candidate)) return false;

    const TextMetrics::MixedScriptCounts counts = TextMetrics::mixedScriptCounts(*candidate);
    // Text without a countable token, such as symbols alone, would otherwise pass every upper
    // bound below.
    if (counts.totalTokens() < 1) return false;

    const int maxWords = std::max(1, thresholds.maxWords);
    const int maxCJK = std::max(1, thresholds.maxCJKCharacters);
    if (!counts.hasCJK()) return counts.latinWords <= maxWords;
    if (!counts.hasLatinWords()) return counts.cjkCharacters <= maxCJK;
    // Mixed text must also fit the larger of the two limits as a whole. With maxWords 2 and maxCJK
    // 4, 3 characters and 2 words each pass their own limit, but a total of 5 tokens exceeds 4.
    return counts.cjkCharacters <= maxCJK && counts.latinWords <= maxWords &&
           counts.totalTokens() <= std::max(maxCJK, maxWords);
}

}  // namespace tv::ShortDictationBypass

namespace tv {

QString logName(LLMSkipReason reason) {
    switch (reason) {
        case LLMSkipReason::ShortUtterance:
            return QStringLiteral("short_utterance");
    }
    return {};
}

std::optional<LLMSkipReason> shortDictationBypassReason(const PresetIdentity& style, const QString& text,
                                                        bool bypassEnabled,
                                                        const ShortDictationBypass::Thresholds& thresholds) {
    if (style.builtInPreset() != PolishPreset::Shape || !bypassEnabled) return std::nullopt;
    if (!ShortDictationBypass::shouldSkip(text, thresholds)) return std::nullopt;
    return LLMSkipReason::ShortUtterance;
}

std::optional<LLMSkipReason> shortDictationBypassReason(const PresetIdentity& style, const QString& text,
                                                        const PreferencesStore& store) {
    // Tested here as well, so that the settings are read only for a style that can bypass at all.
    if (style.builtInPreset() != PolishPreset::Shape) return std::nullopt;
    return shortDictationBypassReason(style, text, store.shortDictationBypassEnabled(style),
                                      store.shortDictationThresholds());
}

}  // namespace tv
