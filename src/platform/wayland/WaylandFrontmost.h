#pragma once

#include "platform/Workspace.h"
#include "platform/x11/DesktopEntries.h"

#include <functional>
#include <optional>

namespace tv::x11 {
class X11Workspace;
}

namespace tv::wayland {

// The frontmost application on a Wayland session, where the X11 window manager describes only
// Xwayland windows: an X11 window while it holds the keyboard focus, else the application whose
// frame the accessibility bus reports ACTIVE, named like a window by its desktop entry (the
// accessible application name taken as the window class). The window list stays the X11 one,
// with that application first.
class WaylandFrontmostWorkspace final : public Workspace {
public:
    struct Frame {
        qint64 processId = 0;
        QString applicationName;
    };
    using FrameSource = std::function<std::optional<Frame>()>;

    WaylandFrontmostWorkspace(x11::X11Workspace& x11, FrameSource activeFrame,
                              x11::DesktopEntries entries = x11::DesktopEntries());

    std::optional<RunningApplication> frontmostApplication() override;
    QList<RunningApplication> applicationsTopmostFirst() override;
    qint64 ownProcessId() const override;
    std::optional<QString> ownBundleID() const override;

    // True when the frontmost window is an X11 client: XTest reaches it.
    bool frontmostIsX11();

private:
    std::optional<RunningApplication> fromFrame();

    x11::X11Workspace& x11_;
    FrameSource activeFrame_;
    x11::DesktopEntries entries_;
};

}  // namespace tv::wayland
