#include "platform/SessionKind.h"

#include <QStringList>

namespace tv {

SessionKind SessionKind::fromEnvironment(const QString& sessionType, const QString& waylandDisplay,
                                         const QString& currentDesktop) {
    SessionKind kind;
    kind.wayland = sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty();
    // "ubuntu:GNOME" names its flavour first: the desktop we know is any of the entries.
    const QStringList desktops = currentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& d : desktops) {
        if (d == QLatin1String("KDE") || d == QLatin1String("GNOME")) {
            kind.desktop = d;
            return kind;
        }
    }
    kind.desktop = desktops.value(0);
    return kind;
}

SessionKind SessionKind::current() {
    return fromEnvironment(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                           qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

}  // namespace tv
