#pragma once

#include "insertion/InsertionTypes.h"
#include "platform/Workspace.h"

namespace tv {

// Names the application the user is dictating into: the frontmost one unless that is this
// process (its settings window, say), else the topmost window of another program.
class AppContextObserver {
public:
    // Borrowed; it must outlive the observer.
    explicit AppContextObserver(Workspace& workspace) : workspace_(workspace) {}

    // Synchronous, on the GUI thread. Both fields absent when no other program has a window.
    AppContextSnapshot snapshot() const;

private:
    bool isOwn(const RunningApplication& application) const;

    Workspace& workspace_;
};

}  // namespace tv
