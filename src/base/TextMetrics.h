#pragma once

#include <QString>

namespace tv::TextMetrics {

// CJK characters and word runs of mixed Chinese, Japanese, Korean and Latin text.
struct MixedScriptCounts {
    int cjkCharacters = 0;
    int latinWords = 0;

    int totalTokens() const { return cjkCharacters + latinWords; }
    bool hasCJK() const { return cjkCharacters > 0; }
    bool hasLatinWords() const { return latinWords > 0; }
    bool isMixedScript() const { return hasCJK() && hasLatinWords(); }
    bool operator==(const MixedScriptCounts&) const = default;
};

// Ideographs (base, extension A, compatibility), kana and precomposed Hangul syllables.
bool isCJK(char32_t scalar);
// Letters, marks and numbers of every script (general categories L, M, N).
bool isWordChar(char32_t scalar);

// One pass over the code points: each CJK scalar counts and ends a word; each maximal run of
// other word scalars is one word. So digits make a word and an apostrophe splits one.
MixedScriptCounts mixedScriptCounts(const QString& text);
int wordCount(const QString& text);

// Whether a UTF-16 position falls between the two halves of a surrogate pair.
inline bool splitsSurrogatePair(const QString& text, qsizetype position) {
    return position > 0 && position < text.size() && text.at(position - 1).isHighSurrogate() &&
           text.at(position).isLowSurrogate();
}

// User-perceived characters (grapheme clusters), the unit of every length we log or compare.
int characterCount(const QString& text);
// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, int count);
// The last `count` user-perceived characters.
QString trailingCharacters(const QString& text, int count);

}  // namespace tv::TextMetrics
