#pragma once

#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tv {

namespace AccessibilityAppHints {

// Programs (desktop-file ids and WM_CLASS classes) whose focused element is readable only once
// the desktop's accessibility is switched on: Chromium- and Electron-based ones.
const QSet<QString>& enhancedAccessibilityApps();
bool needsEnhancedMode(const std::optional<QString>& bundleID);

// Roles of elements that hold text a user types into or reads ("entry", "text", ...).
const QSet<QString>& textRoles();
bool isTextRole(const std::optional<QString>& role);

// Waits the given milliseconds, blocking the caller.
using Pause = std::function<void(int milliseconds)>;
void blockingPause(int milliseconds);

// The system-wide focus read. When it fails, or finds nothing while an application is in
// front, a listed application's accessibility is switched on (silently; failures are not
// examined) and focus is read once more after a pause. Gives the last read.
FocusedElementRead readFocusedElement(Accessibility& accessibility,
                                      const std::optional<RunningApplication>& frontmost, const Pause& pause);

// How long messages to the system-wide and focused elements may take, and the pause before the
// read after the switch.
inline constexpr int kFocusedTimeoutMs = 500;
inline constexpr int kRetryPauseMs = 30;

}  // namespace AccessibilityAppHints
}  // namespace tv
