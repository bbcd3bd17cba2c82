#include "refinement/AppContextPreset.h"

#include "config/KnownApplications.h"

namespace tv {

AppContextPreset appContextPreset(const std::optional<QString>& bundleID) {
    if (!bundleID) return AppContextPreset::Formal;
    if (KnownApplications::isCodeEditor(*bundleID) || KnownApplications::isTerminal(*bundleID))
        return AppContextPreset::Casual;
    if (KnownApplications::isChatClient(*bundleID)) return AppContextPreset::Casual;
    return AppContextPreset::Formal;
}

}  // namespace tv
