#pragma once

#include <QString>

namespace tv {

// Where the system keeps its data and downloads its Whisper models. Every call resolves the
// folders anew; nothing here creates them.
namespace DataLocation {

inline constexpr const char* kOverrideKey = "dataDirectoryPath";

// The override stored under "dataDirectoryPath" when it names a usable folder: a blank value
// means the default, a leading "~" is the home folder, and a relative path is refused (the
// default is used and an error logged).
QString rootDirectory();

// $XDG_DATA_HOME/Talvaron
QString defaultRootDirectory();

// Beneath the default root; the override does not move it.
QString modelsDownloadBase();

// The rule above applied to a stored value; exposed for the settings pane and the tests.
QString resolveOverride(const QVariant& stored);

}  // namespace DataLocation
}  // namespace tv
