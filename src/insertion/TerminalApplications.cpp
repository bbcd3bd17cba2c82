#include "insertion/TerminalApplications.h"

#include <QSet>

namespace tv {

bool isTerminalApplication(const QString& bundleID) {
    // Desktop-file ids and the WM_CLASS classes of the same programs.
    static const QSet<QString> kTerminals = {
        "org.gnome.terminal",
        "gnome-terminal-server",
        "org.gnome.console",
        "kgx",
        "org.kde.konsole",
        "konsole",
        "xfce4-terminal",
        "org.xfce.terminal",
        "mate-terminal",
        "lxterminal",
        "qterminal",
        "terminator",
        "tilix",
        "com.gexperts.tilix",
        "guake",
        "yakuake",
        "org.kde.yakuake",
        "kitty",
        "alacritty",
        "org.alacritty.alacritty",
        "org.wezfurlong.wezterm",
        "wezterm",
        "foot",
        "xterm",
        "uxterm",
        "urxvt",
        "rxvt",
        "st",
        "st-256color",
        "terminology",
        "sakura",
        "deepin-terminal",
        "com.raggesilver.blackbox",
        "io.elementary.terminal",
        "org.codeberg.dnkl.foot",
        "ptyxis",
        "org.gnome.ptyxis",
    };
    QString id = bundleID.toLower();
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    return kTerminals.contains(id);
}

}  // namespace tv
