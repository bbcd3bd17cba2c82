#include "insertion/AppContextObserver.h"

namespace tv {

bool AppContextObserver::isOwn(const RunningApplication& application) const {
    // Our windows may carry another identifier than the one we give (no desktop entry, say):
    // the process id tells them too. Identifiers compare as optionals.
    if (application.processId && *application.processId == workspace_.ownProcessId()) return true;
    return application.bundleID == workspace_.ownBundleID();
}

AppContextSnapshot AppContextObserver::snapshot() const {
    std::optional<RunningApplication> chosen = workspace_.frontmostApplication();
    if (chosen && isOwn(*chosen)) chosen.reset();
    if (!chosen) {
        for (const RunningApplication& application : workspace_.applicationsTopmostFirst()) {
            if (!isOwn(application)) {
                chosen = application;
                break;
            }
        }
    }
    if (!chosen) return {};
    return AppContextSnapshot{chosen->bundleID, chosen->localizedName};
}

}  // namespace tv
