/*
 * Checks how a session is classified from three environment strings, and how the state of its
 * facilities turns into a log line and a menu notice. The session kind, together with the portal
 * flag, decides the hot key facility; that and the other facilities are gathered in one struct,
 * which both text functions read. The strings are passed in as arguments, so no environment
 * variable has to be set.
 */
#include "app/SessionFacilities.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(SessionKind, WaylandAndTheDesktopFromTheEnvironment) {
    struct Case {
        const char* type;
        const char* display;
        const char* desktop;
        bool wayland;
        const char* name;
    };
    // Either of the first two values is enough for Wayland: an empty type with the display
    // "wayland-0" counts, and the type matches in any letter case. The desktop comes out in upper
    // case, "sway" as "SWAY", and "ubuntu:GNOME" gives "GNOME".
    for (const Case& c : {
             Case{"x11", "", "GNOME", false, "GNOME"},
             Case{"wayland", "", "KDE", true, "KDE"},
             Case{"", "wayland-0", "ubuntu:GNOME", true, "GNOME"},
             Case{"WAYLAND", "", "", true, ""},
             Case{"tty", "", "sway", false, "SWAY"},
         }) {
        const SessionKind k = SessionKind::fromEnvironment(c.type, c.display, c.desktop);
        EXPECT_EQ(k.wayland, c.wayland) << c.type << "/" << c.display;
        EXPECT_EQ(k.desktop, c.name) << c.desktop;
    }
}

TEST(SessionFacilities, X11SaysNothingAndWaylandNamesEachFacilityAndWhatIsMissing) {
    const SessionKind x11 = SessionKind::fromEnvironment("x11", "", "GNOME");
    const SessionKind kde = SessionKind::fromEnvironment("wayland", "wayland-0", "KDE");
    const SessionKind gnome = SessionKind::fromEnvironment("wayland", "wayland-0", "GNOME");
    const SessionKind other = SessionKind::fromEnvironment("wayland", "wayland-0", "Hyprland");
    const QString problem = "Modifier-only hot keys do not work on Wayland.";
    struct Case {
        const char* name;
        SessionKind session;
        bool portal;
        QStringList problems;
        const char* hotKeysLogged;
        QStringList menu;
    };
    for (const Case& c : {
             // X11 yields no notice even when a problem is passed in. In the next row the same
             // problem twice plus an empty string shrinks to a single line. Without the portal the
             // log says "none" and the notice explains how to bind a key, worded for the desktop.
             Case{"x11", x11, false, {problem}, "", {}},
             Case{"kde portal", kde, true, {problem, problem, ""}, "GlobalShortcuts portal", {problem}},
             Case{"kde portal, all fine", kde, true, {}, "GlobalShortcuts portal", {}},
             Case{"gnome", gnome, false, {}, "none",
                  {"Hot keys: bind a key to \u201Ctalvaron toggle-dictation\u201D in Settings > Keyboard > Custom "
                   "Shortcuts; press it to start and again to stop."}},
             Case{"other", other, false, {}, "none",
                  {"Hot keys: bind a key to \u201Ctalvaron toggle-dictation\u201D in your desktop's keyboard "
                   "settings; press it to start and again to stop."}},
         }) {
        SCOPED_TRACE(c.name);
        SessionFacilities f;
        f.session = c.session;
        f.hotKeys = hotKeyFacility(c.session, c.portal);
        if (c.session.wayland) {
            // An empty second member means nothing is missing, so in these cases the notice can
            // only come from the hot keys.
            f.strokes = {"XTest", {}};
            f.clipboard = {"X11", {}};
        }
        const QString line = facilitiesLogLine(f);
        if (!c.session.wayland) {
            EXPECT_EQ(line, "");
        } else {
            // The frontmost application is never filled in here, hence "none" at the end of the
            // line.
            EXPECT_EQ(line, QStringLiteral("Wayland session (%1): hot keys: %2; key strokes: XTest; clipboard: X11; "
                                           "frontmost application: none.")
                                .arg(c.session.desktop, QString::fromUtf8(c.hotKeysLogged)));
        }
        EXPECT_EQ(facilitiesMenuNotice(f, c.problems), c.menu.join('\n'));
    }

    // The lines of every facility that misses something, in order, before the hot keys' problems.
    SessionFacilities f;
    f.session = kde;
    f.hotKeys = hotKeyFacility(kde, true);
    f.strokes = {"XTest", "Pasting reaches only X11 programs."};
    // A facility without a name still contributes its line on what is missing.
    f.clipboard = {{}, "The clipboard reaches only X11 programs."};
    EXPECT_EQ(facilitiesMenuNotice(f, {problem}),
              "Pasting reaches only X11 programs.\nThe clipboard reaches only X11 programs.\n" + problem);
}

}  // namespace
}  // namespace tv
