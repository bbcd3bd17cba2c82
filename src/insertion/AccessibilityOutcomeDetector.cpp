#include "insertion/AccessibilityOutcomeDetector.h"

namespace tv {

using namespace AccessibilityAppHints;

AccessibilityOutcomeDetector::AccessibilityOutcomeDetector(Accessibility& accessibility, Workspace& workspace,
                                                           Pause pause)
    : accessibility_(accessibility), workspace_(workspace), pause_(std::move(pause)) {}

PasteOutcomeDetector::Snapshot AccessibilityOutcomeDetector::capture(const std::optional<QString>& bundle) {
    Snapshot snapshot;
    const std::optional<RunningApplication> frontmost = workspace_.frontmostApplication();
    snapshot.bundleIdentifier = frontmost && frontmost->bundleID ? frontmost->bundleID : bundle;
    if (!accessibility_.isTrusted()) return snapshot;

    // One scope from the focus look-up on: the focused element's state comes with its role and
    // interfaces, one turn of the field's program instead of two.
    const TextCaptureScope oneRead(accessibility_);
    const FocusedElementRead read = readFocusedElement(accessibility_, frontmost, pause_);
    const std::optional<AccessibleElement> element = read.succeeded ? read.element : std::nullopt;
    if (!element) return snapshot;

    const AccessibleElement focused = element->withTimeout(kFocusedTimeoutMs);
    snapshot.role = accessibility_.role(focused);
    snapshot.value = accessibility_.value(focused);
    snapshot.isEditable = accessibility_.isSettable(focused, SettableAttribute::SelectedTextRange) ||
                          accessibility_.isSettable(focused, SettableAttribute::Value);
    snapshot.hasFocusedElement = true;
    return snapshot;
}

PasteOutcomeDetector::Outcome AccessibilityOutcomeDetector::outcome(const Snapshot& before, const Snapshot& after) {
    if (!before.bundleIdentifier && !after.bundleIdentifier) return Outcome::CopiedToClipboard;
    if (!accessibility_.isTrusted()) return Outcome::Unknown;
    if (!before.hasFocusedElement || !after.hasFocusedElement) return Outcome::Inserted;
    if (before.value && after.value && *before.value != *after.value) return Outcome::Inserted;
    if (before.isEditable || after.isEditable) return Outcome::Inserted;
    if (isTextRole(before.role ? before.role : after.role)) return Outcome::CopiedToClipboard;
    return Outcome::Inserted;
}

std::optional<AppContextSnapshot> WorkspaceFrontmost::frontmost() {
    const std::optional<RunningApplication> app = workspace_.frontmostApplication();
    if (!app) return std::nullopt;
    return AppContextSnapshot{app->bundleID, app->localizedName};
}

}  // namespace tv
