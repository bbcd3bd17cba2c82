#pragma once

#include "platform/atspi/Accessibility.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tv {

struct RunningApplication;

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

// Switches the accessibility of a listed program on. Every failure is silent; callers read
// again after a pause.
void enableEnhancedMode(Accessibility& accessibility, const RunningApplication& application);

// How long accessibility messages may take: to the focused or system-wide element, to an
// application in the enhanced-mode step, and the pause before reading again.
inline constexpr int kFocusedTimeoutMs = 500;
inline constexpr int kApplicationTimeoutMs = 300;
inline constexpr int kRetryPauseMs = 30;

}  // namespace AccessibilityAppHints
}  // namespace tv
