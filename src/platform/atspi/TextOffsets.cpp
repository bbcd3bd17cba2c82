/*
 * Converts text offsets between code points and UTF-16 units by walking the string from its start,
 * a surrogate pair being one point but two units.
 */
#include "platform/atspi/TextOffsets.h"

#include "base/TextMetrics.h"

namespace tv::atspi {

namespace {

bool startsPair(const QString& text, qsizetype i) { return TextMetrics::splitsSurrogatePair(text, i + 1); }

}  // namespace

qsizetype codePointCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (startsPair(text, i)) ++i;
    }
    return count;
}

OffsetUnit offsetUnitFor(const QString& text, qsizetype reportedCount) {
    // One emoji outside the BMP has size 2 but one code point, so a reported 2 gives Utf16 and 1
    // gives CodePoints.
    if (reportedCount == text.size() && reportedCount != codePointCount(text)) return OffsetUnit::Utf16;
    return OffsetUnit::CodePoints;
}

std::optional<qsizetype> toUtf16(const QString& text, qsizetype offset, OffsetUnit unit) {
    if (offset < 0) return std::nullopt;
    if (unit == OffsetUnit::Utf16) return offset;
    qsizetype i = 0;
    qsizetype points = 0;
    while (points < offset && i < text.size()) {
        i += startsPair(text, i) ? 2 : 1;
        ++points;
    }
    // For "a" plus such an emoji, offset 5 stops at i = 3, points = 2 and gives 6.
    return i + (offset - points);
}

std::optional<qsizetype> fromUtf16(const QString& text, qsizetype utf16Offset, OffsetUnit unit) {
    if (utf16Offset < 0) return std::nullopt;
    // Tested before the unit, so Utf16 offsets inside a pair are refused too, and the walk below
    // cannot overshoot.
    if (TextMetrics::splitsSurrogatePair(text, utf16Offset)) return std::nullopt;
    if (unit == OffsetUnit::Utf16) return utf16Offset;
    qsizetype i = 0;
    qsizetype points = 0;
    while (i < utf16Offset && i < text.size()) {
        i += startsPair(text, i) ? 2 : 1;
        ++points;
    }
    return points + (utf16Offset - i);
}

}  // namespace tv::atspi
