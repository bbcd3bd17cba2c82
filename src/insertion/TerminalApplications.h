#pragma once

#include <QString>

namespace tv {

// Terminals paste with Ctrl+Shift+V: Ctrl+V is a control character there. Matched on the
// bundle identifier (desktop-file id or lower-cased WM_CLASS class).
bool isTerminalApplication(const QString& bundleID);

}  // namespace tv
