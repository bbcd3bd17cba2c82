#pragma once

#include "insertion/AccessibilityAppHints.h"
#include "insertion/AccessibilityProbes.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

namespace tv {

// Looks at the focused element before and after a paste. It reports a failed paste only when
// focus sat on a non-editable text element whose text did not change, or when there was no
// application at all; whatever it cannot see through gets the benefit of the doubt.
class AccessibilityOutcomeDetector final : public PasteOutcomeDetector {
public:
    // Both borrowed; they must outlive the detector.
    AccessibilityOutcomeDetector(Accessibility& accessibility, Workspace& workspace,
                                 AccessibilityAppHints::Pause pause = AccessibilityAppHints::blockingPause);

    // Synchronous; may block for the messaging time-outs and one 30 ms pause.
    Snapshot capture(const std::optional<QString>& bundle) override;
    Outcome outcome(const Snapshot& before, const Snapshot& after) override;

private:
    Accessibility& accessibility_;
    Workspace& workspace_;
    AccessibilityAppHints::Pause pause_;
};

// The workspace's frontmost application as the injector sees it (this process included).
class WorkspaceFrontmost final : public FrontmostApplicationSource {
public:
    explicit WorkspaceFrontmost(Workspace& workspace) : workspace_(workspace) {}
    std::optional<AppContextSnapshot> frontmost() override;

private:
    Workspace& workspace_;
};

}  // namespace tv
