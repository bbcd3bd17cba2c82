#pragma once

#include <QString>

namespace tv {

// What kind of desktop session we run in, from the environment the session manager sets.
// A Wayland session is XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set; the application itself
// still runs as an X11 client there (through Xwayland).
struct SessionKind {
    bool wayland = false;
    // "KDE" or "GNOME" when XDG_CURRENT_DESKTOP names either, else its first entry, upper case.
    QString desktop;

    bool isKde() const { return desktop == QLatin1String("KDE"); }
    bool isGnome() const { return desktop == QLatin1String("GNOME"); }

    static SessionKind fromEnvironment(const QString& sessionType, const QString& waylandDisplay,
                                       const QString& currentDesktop);
    static SessionKind current();
};

}  // namespace tv
