#include "insertion/TerminalApplications.h"

#include "config/KnownApplications.h"

namespace tv {

bool isTerminalApplication(const QString& bundleID) { return KnownApplications::isTerminal(bundleID); }

}  // namespace tv
