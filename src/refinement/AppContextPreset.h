#pragma once

#include <QString>

#include <optional>

namespace tv {

// The register of the frontmost application: chat clients, code editors and terminals are
// casual; everything else, and no application at all, is formal.
enum class AppContextPreset { Casual, Formal };

AppContextPreset appContextPreset(const std::optional<QString>& bundleID);

}  // namespace tv
