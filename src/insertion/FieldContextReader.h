#pragma once

#include "config/FieldContext.h"
#include "insertion/AccessibilityAppHints.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

namespace tv {

// Reads the focused text field of the frontmost application when a dictation starts. Many
// programs report a focused container rather than the text inside it, so the reader searches
// below the focused element, and below the focused window when focus cannot be read at all.
// Nothing fails: whatever cannot be read stays absent.
class FieldContextReader {
public:
    // Both borrowed; they must outlive the reader.
    FieldContextReader(Accessibility& accessibility, Workspace& workspace,
                       AccessibilityAppHints::Pause pause = AccessibilityAppHints::blockingPause);

    // Synchronous, on the GUI thread; bounded by the messaging time-outs.
    AXFieldContext capture();

    static constexpr int kMaxSearchDepth = 8;
    static constexpr int kTextTestTimeoutMs = 300;

private:
    std::optional<AccessibleElement> resolveFocusedTextElement(const std::optional<RunningApplication>& frontmost);
    std::optional<AccessibleElement> findTextChild(const AccessibleElement& element, int depth, int maxDepth);
    std::optional<AccessibleElement> findTextElementInFocusedWindow(const RunningApplication& application);
    bool elementCanSupplyText(const AccessibleElement& element);
    std::optional<QString> fullText(const AccessibleElement& element);
    std::optional<QString> selectedText(const AccessibleElement& element, const std::optional<QString>& fullValue,
                                        const std::optional<AccessibleRange>& range);

    Accessibility& accessibility_;
    Workspace& workspace_;
    AccessibilityAppHints::Pause pause_;
};

// The part of `text` a UTF-16 range covers; none when the range is negative, runs past the end or
// cuts a surrogate pair.
std::optional<QString> substringForRange(const std::optional<QString>& text, AccessibleRange range);

}  // namespace tv
