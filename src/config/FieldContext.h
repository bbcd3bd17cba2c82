#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv {

// The focused text field as read when a dictation began. The record is plain data here so that
// the polish context can carry it; reading it from the accessibility tree is the insertion
// layer's job. Positions are UTF-16 offsets.
struct AXFieldContext {
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;  // 0 for a caret
        friend bool operator==(const Range&, const Range&) = default;
    };

    std::optional<QString> bundleID;
    std::optional<QString> appName;
    std::optional<QString> fullValue;
    std::optional<Range> selectedRange;
    std::optional<QString> selectedText;

    bool hasSelection() const { return selectedText && !selectedText->isEmpty(); }
    // The non-empty selection, else the non-empty whole value, else none.
    std::optional<QString> editTarget() const {
        if (hasSelection()) return selectedText;
        if (fullValue && !fullValue->isEmpty()) return fullValue;
        return std::nullopt;
    }

    // At most the last `maxChars` user-perceived characters before the selection, and at most the
    // first `maxChars` after it. A range beyond the text is clamped to its end; none without text
    // or range, or when the cut falls inside a surrogate pair.
    std::optional<QString> precedingText(int maxChars) const;
    std::optional<QString> followingText(int maxChars) const;

    friend bool operator==(const AXFieldContext&, const AXFieldContext&) = default;
};

}  // namespace tv
