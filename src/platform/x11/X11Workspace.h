#pragma once

#include "platform/x11/DesktopEntries.h"
#include "platform/Workspace.h"

#include <QByteArray>

#include <cstdint>

// No X11 header here: Xlib's macros clash with Qt's names.
struct xcb_connection_t;

namespace tv::x11 {

// The window manager's EWMH root properties, read on a connection of our own. Each window is named
// by its desktop entry: _GTK_APPLICATION_ID, then _KDE_NET_WM_DESKTOP_FILE, then a desktop entry
// that matches its WM_CLASS, else the lower-cased WM_CLASS class. A window that vanishes while it
// is read counts as absent; without a display every answer is empty.
class X11Workspace final : public Workspace {
public:
    static constexpr const char* kOwnBundleID = "com.talvaron.app";

    // The display the application runs on; none when Qt runs on another platform.
    X11Workspace();
    // The named display ("" for $DISPLAY).
    explicit X11Workspace(const QByteArray& displayName, DesktopEntries entries = DesktopEntries());
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    bool hasDisplay() const;

    std::optional<RunningApplication> frontmostApplication() override;
    // The active window holds the keyboard focus (it or a window inside it). Under Xwayland
    // false while a Wayland-native window has it: the active window is then none, or a stale one.
    bool activeWindowHasFocus();
    QList<RunningApplication> applicationsTopmostFirst() override;
    qint64 ownProcessId() const override;
    std::optional<QString> ownBundleID() const override;

private:
    struct Atoms {
        uint32_t activeWindow = 0, clientListStacking = 0, clientList = 0, wmPid = 0, gtkApplicationId = 0,
                 kdeDesktopFile = 0, utf8String = 0, windowType = 0, typeDock = 0, typeDesktop = 0;
    };

    void connect(const QByteArray& displayName);
    // The windows of a root property of type WINDOW, in stored order; none when it is missing.
    std::optional<QList<uint32_t>> rootWindowList(uint32_t property, uint32_t maxCount);
    // One entry per window that still exists, in the given order; panels and desktop windows
    // left out when asked.
    QList<RunningApplication> describe(const QList<uint32_t>& windows, bool skipDesktopShell);

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    Atoms atoms_;
    DesktopEntries entries_;
};

}  // namespace tv::x11
