#include "platform/x11/X11Compositor.h"

#include <X11/Xlib.h>

#include <string>

namespace tv::x11 {

namespace {

// Whether the default screen's selection `<prefix><screen number>` has an owner.
bool screenSelectionOwned(const char* prefix) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const std::string name = prefix + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

}  // namespace

bool compositorRunning() { return screenSelectionOwned("_NET_WM_CM_S"); }

bool trayManagerRunning() { return screenSelectionOwned("_NET_SYSTEM_TRAY_S"); }

}  // namespace tv::x11
