#include "config/FieldContext.h"

#include "base/TextMetrics.h"

#include <algorithm>

namespace tv {

using TextMetrics::splitsSurrogatePair;

std::optional<QString> AXFieldContext::precedingText(int maxChars) const {
    if (!fullValue || !selectedRange) return std::nullopt;
    const qsizetype cut = std::max<qsizetype>(0, std::min(fullValue->size(), selectedRange->location));
    if (splitsSurrogatePair(*fullValue, cut)) return std::nullopt;
    const QString before = fullValue->left(cut);
    if (TextMetrics::characterCount(before) <= maxChars) return before;
    return TextMetrics::trailingCharacters(before, maxChars);
}

std::optional<QString> AXFieldContext::followingText(int maxChars) const {
    if (!fullValue || !selectedRange) return std::nullopt;
    const qsizetype start =
        std::max<qsizetype>(0, std::min(fullValue->size(), selectedRange->location + selectedRange->length));
    if (splitsSurrogatePair(*fullValue, start)) return std::nullopt;
    const QString after = fullValue->mid(start);
    if (TextMetrics::characterCount(after) <= maxChars) return after;
    return TextMetrics::leadingCharacters(after, maxChars);
}

}  // namespace tv
