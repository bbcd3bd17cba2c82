/*
 * Answers who is frontmost from two sources: the X11 workspace while its active window holds the
 * focus, otherwise the frame a callback reports, named through the desktop entries. The focus is
 * asked for again on each query and nothing is cached, so two calls in a row may answer from
 * different sources. Identity questions about our own process go to the X11 workspace.
 */
#include "platform/wayland/WaylandFrontmost.h"

#include "platform/x11/X11Workspace.h"

#include <QLocale>

namespace tv::wayland {

WaylandFrontmostWorkspace::WaylandFrontmostWorkspace(x11::X11Workspace& x11, FrameSource activeFrame,
                                                     x11::DesktopEntries entries)
    : x11_(x11), activeFrame_(std::move(activeFrame)), entries_(std::move(entries)) {}

bool WaylandFrontmostWorkspace::frontmostIsX11() { return x11_.activeWindowHasFocus(); }

std::optional<RunningApplication> WaylandFrontmostWorkspace::fromFrame() {
    // An empty callback counts as "no frame"; calling it would throw.
    const std::optional<Frame> frame = activeFrame_ ? activeFrame_() : std::nullopt;
    if (!frame) return std::nullopt;
    RunningApplication app;
    app.processId = frame->processId;
    // Without a name only the process id is known.
    if (frame->applicationName.isEmpty()) return app;
    if (const auto entry = entries_.entryForWindowClass(frame->applicationName, frame->applicationName)) {
        app.bundleID = entry->id;
        const QString name = entry->localizedName(QLocale().name());
        app.localizedName = name.isEmpty() ? frame->applicationName : name;
    } else {
        // No desktop entry: the name in lower case serves as the id, so "Foo" gives "foo".
        app.bundleID = frame->applicationName.toLower();
        app.localizedName = frame->applicationName;
    }
    return app;
}

std::optional<RunningApplication> WaylandFrontmostWorkspace::frontmostApplication() {
    if (x11_.activeWindowHasFocus()) return x11_.frontmostApplication();
    return fromFrame();
}

QList<RunningApplication> WaylandFrontmostWorkspace::applicationsTopmostFirst() {
    QList<RunningApplication> apps = x11_.applicationsTopmostFirst();
    if (x11_.activeWindowHasFocus()) return apps;
    if (const auto front = fromFrame()) apps.prepend(*front);
    return apps;
}

qint64 WaylandFrontmostWorkspace::ownProcessId() const { return x11_.ownProcessId(); }

std::optional<QString> WaylandFrontmostWorkspace::ownBundleID() const { return x11_.ownBundleID(); }

}  // namespace tv::wayland
