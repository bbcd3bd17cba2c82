#pragma once

// Include after Qt's headers: Xlib defines None, Bool and other common names as macros.

#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>

namespace tv::test {

// Real key events through the X server, as a keyboard makes them.
class X11Keyboard {
public:
    X11Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~X11Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;
    bool ok() const { return display_ != nullptr; }

    // Presses the keys in order, holds the last one, releases them in reverse order.
    void chord(std::initializer_list<KeySym> keys, int heldMs = 120) {
        for (const KeySym k : keys) send(k, true, 30);
        QTest::qWait(heldMs);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) send(*it, false, 30);
        QTest::qWait(60);
    }

    // True once the server gives `window` the keyboard and still does a moment later: Qt reads a
    // window as active on its FocusIn, and on a busy machine the drop-down that opened it can hand
    // the focus back to its own window after that.
    bool waitForFocus(WId window, int timeoutMs = 10000) {
        const auto focused = [&] {
            Window focus = 0;
            int revertTo = 0;
            XGetInputFocus(display_, &focus, &revertTo);
            return focus == static_cast<Window>(window);
        };
        return QTest::qWaitFor([&] { return focused() && (QTest::qWait(100), focused()); }, timeoutMs);
    }

private:
    void send(KeySym keysym, bool down, int pauseMs) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, 0);
        XFlush(display_);
        QTest::qWait(pauseMs);
    }

    Display* display_;
};

}  // namespace tv::test
