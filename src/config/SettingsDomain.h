#pragma once

#include <QSettings>

#include <memory>

namespace tv {

// The application's settings domain: an INI file under $XDG_CONFIG_HOME/Talvaron/.
// Each caller gets its own QSettings object (they are cheap and not thread-safe to share);
// all of them read and write the same file.
std::unique_ptr<QSettings> openSettingsDomain();

}  // namespace tv
