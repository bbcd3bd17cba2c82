#include "base/TextMetrics.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tv::TextMetrics {

bool isCJK(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isWordChar(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

MixedScriptCounts mixedScriptCounts(const QString& text) {
    MixedScriptCounts counts;
    bool inWord = false;
    for (const char32_t c : text.toUcs4()) {
        if (isCJK(c)) {
            ++counts.cjkCharacters;
            inWord = false;
        } else if (isWordChar(c)) {
            if (!inWord) ++counts.latinWords;
            inWord = true;
        } else {
            inWord = false;
        }
    }
    return counts;
}

int wordCount(const QString& text) { return mixedScriptCounts(text).totalTokens(); }

int characterCount(const QString& text) {
    if (text.isEmpty()) return 0;
    // Below U+0300 there are no marks that join a character: each code unit is one, but for CR
    // before LF. Finding the boundaries costs far more than this look (the search window counts
    // two whole transcripts per hit it shows).
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300 && c != u'\r'; }))
        return int(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString leadingCharacters(const QString& text, int count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) return text;
        end = next;
    }
    return text.left(end);
}

QString trailingCharacters(const QString& text, int count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (int i = 0; i < count; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous == -1) return text;
        start = previous;
    }
    return text.mid(start);
}

}  // namespace tv::TextMetrics
