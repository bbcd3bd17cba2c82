#pragma once

#include <QString>

namespace tv::KnownApplications {

// Lists of applications matched on the bundle identifier (desktop-file id or lower-cased
// WM_CLASS class; other platforms' ids are kept beside them). Matching lower-cases the id and
// drops a ".desktop" suffix.

// Terminal emulators: they paste with Ctrl+Shift+V, and count as a casual register.
bool isTerminal(const QString& bundleID);
// Code editors and IDEs.
bool isCodeEditor(const QString& bundleID);
// Chat clients.
bool isChatClient(const QString& bundleID);

}  // namespace tv::KnownApplications
