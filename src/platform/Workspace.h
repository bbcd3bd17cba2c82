#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv {

// A program with a window on the desktop. The bundle identifier is the desktop-file id (without
// ".desktop") when one is found, else the lower-cased WM_CLASS class.
struct RunningApplication {
    std::optional<QString> bundleID;
    std::optional<QString> localizedName;
    std::optional<qint64> processId;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's windows as the window manager publishes them.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The owner of the active window, which may be this process.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The owners of the managed windows, topmost first, one entry per window.
    virtual QList<RunningApplication> applicationsTopmostFirst() = 0;
    // This process: its id and the bundle identifier its windows carry.
    virtual qint64 ownProcessId() const = 0;
    virtual std::optional<QString> ownBundleID() const = 0;
};

}  // namespace tv
