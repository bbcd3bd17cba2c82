#pragma once

struct _XDisplay;

namespace tv::x11 {

// Catches the X errors of the requests a caller makes between construction and result(), on
// one Xlib connection. Xlib reports errors through one process-wide handler: ours is installed
// once, for the whole process, and hands each error to the trap whose display and request
// serials it matches; errors no trap expects go to the handler that was there before (Xlib's
// own, or the toolkit's). Any thread; a trap is used by the thread that made it.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(_XDisplay* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to carry out every request made so far (XSync), then gives the
    // error code of the first one that failed since construction, or 0.
    int result();

private:
    friend struct ErrorTrapRegistry;
    _XDisplay* display_;
    unsigned long firstSerial_;
    int error_ = 0;
};

}  // namespace tv::x11
