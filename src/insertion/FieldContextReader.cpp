#include "insertion/FieldContextReader.h"

#include "base/TextMetrics.h"

namespace tv {

using namespace AccessibilityAppHints;

std::optional<QString> substringForRange(const std::optional<QString>& text, AccessibleRange range) {
    if (!text || range.location < 0 || range.length < 0) return std::nullopt;
    if (range.location + range.length > text->size()) return std::nullopt;
    if (TextMetrics::splitsSurrogatePair(*text, range.location) ||
        TextMetrics::splitsSurrogatePair(*text, range.location + range.length))
        return std::nullopt;
    return text->mid(range.location, range.length);
}

FieldContextReader::FieldContextReader(Accessibility& accessibility, Workspace& workspace, Pause pause)
    : accessibility_(accessibility), workspace_(workspace), pause_(std::move(pause)) {}

AXFieldContext FieldContextReader::capture() {
    AXFieldContext context;
    const std::optional<RunningApplication> frontmost = workspace_.frontmostApplication();
    if (frontmost) {
        context.bundleID = frontmost->bundleID;
        context.appName = frontmost->localizedName;
    }
    if (!accessibility_.isTrusted()) return context;

    // One scope from the focus look-up on: each element's state, role and interfaces are asked
    // in one turn of the field's program, and the text is transferred once.
    const TextCaptureScope oneTransfer(accessibility_);
    const std::optional<AccessibleElement> found = resolveFocusedTextElement(frontmost);
    if (!found) return context;

    const AccessibleElement element = found->withTimeout(kFocusedTimeoutMs);
    const std::optional<AccessibleRange> range = accessibility_.selectedRange(element);
    if (range) context.selectedRange = AXFieldContext::Range{range->location, range->length};
    context.fullValue = fullText(element);
    context.selectedText = selectedText(element, context.fullValue, range);
    return context;
}

std::optional<AccessibleElement> FieldContextReader::resolveFocusedTextElement(
    const std::optional<RunningApplication>& frontmost) {
    const FocusedElementRead read = readFocusedElement(accessibility_, frontmost, pause_);
    if (!read.succeeded) return frontmost ? findTextElementInFocusedWindow(*frontmost) : std::nullopt;
    if (read.element) {
        if (elementCanSupplyText(*read.element)) return read.element;
        if (auto child = findTextChild(*read.element, 0, kMaxSearchDepth)) return child;
    }
    if (frontmost) return findTextElementInFocusedWindow(*frontmost);
    return std::nullopt;
}

bool FieldContextReader::elementCanSupplyText(const AccessibleElement& element) {
    const AccessibleElement probe = element.withTimeout(kTextTestTimeoutMs);
    return isTextRole(accessibility_.role(probe)) ||
           accessibility_.isSettable(probe, SettableAttribute::SelectedTextRange) ||
           accessibility_.isSettable(probe, SettableAttribute::Value);
}

std::optional<AccessibleElement> FieldContextReader::findTextChild(const AccessibleElement& element,
                                                                   int depth, int maxDepth) {
    if (depth > maxDepth) return std::nullopt;
    // The text test leaves its shorter time-out on the element for the reads that follow.
    const AccessibleElement visited = element.withTimeout(kTextTestTimeoutMs);
    if (elementCanSupplyText(visited)) return visited;
    for (const AccessibleElement& child : accessibility_.children(visited)) {
        if (auto found = findTextChild(child, depth + 1, maxDepth)) return found;
    }
    return std::nullopt;
}

std::optional<AccessibleElement> FieldContextReader::findTextElementInFocusedWindow(
    const RunningApplication& application) {
    if (!application.processId) return std::nullopt;
    const std::optional<AccessibleElement> app =
        accessibility_.applicationElement(*application.processId, kFocusedTimeoutMs);
    if (!app) return std::nullopt;
    const std::optional<AccessibleElement> window =
        accessibility_.focusedWindow(app->withTimeout(kFocusedTimeoutMs));
    if (!window) return std::nullopt;
    return findTextChild(*window, 0, kMaxSearchDepth);
}

std::optional<QString> FieldContextReader::fullText(const AccessibleElement& element) {
    if (auto value = accessibility_.value(element)) return value;
    const std::optional<qsizetype> count = accessibility_.characterCount(element);
    if (!count || *count < 0) return std::nullopt;
    return accessibility_.stringForRange(element, AccessibleRange{0, *count});
}

std::optional<QString> FieldContextReader::selectedText(const AccessibleElement& element,
                                                        const std::optional<QString>& fullValue,
                                                        const std::optional<AccessibleRange>& range) {
    if (auto text = accessibility_.selectedText(element)) return text;
    if (!range) return std::nullopt;
    if (range->length > 0) {
        if (auto covered = substringForRange(fullValue, *range)) return covered;
    }
    return accessibility_.stringForRange(element, *range);
}

}  // namespace tv
