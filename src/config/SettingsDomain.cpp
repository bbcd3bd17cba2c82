#include "config/SettingsDomain.h"

namespace tv {

std::unique_ptr<QSettings> openSettingsDomain() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Talvaron"),
                                       QStringLiteral("Talvaron"));
}

}  // namespace tv
