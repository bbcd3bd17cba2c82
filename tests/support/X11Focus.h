#pragma once

#include <QTest>

#include <X11/Xlib.h>

namespace tv::test {

// Gives another client's window the keyboard as a window manager would (none runs in the test
// session), once it is viewable: focus on an unmapped window is refused. True once the server
// reports it as the focus; key events sent after that reach it, its FocusIn ahead of them.
inline bool focusWhenViewable(Display* display, Window window, int timeoutMs = 5000) {
    const bool viewable = QTest::qWaitFor(
        [&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
        },
        timeoutMs);
    if (!viewable) return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    Window focused = None;
    int revertTo = 0;
    XGetInputFocus(display, &focused, &revertTo);  // a round trip: the request above is carried out
    return focused == window;
}

}  // namespace tv::test
