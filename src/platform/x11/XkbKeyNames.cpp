#include "platform/x11/XkbKeyNames.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace tv::x11 {

namespace {

struct PhysicalKey {
    KeySym keysym;
    const char* name;
};

constexpr PhysicalKey kPhysicalKeys[] = {
    {XK_Alt_R, "RALT"},     {XK_Alt_L, "LALT"},   {XK_Control_R, "RCTL"},
    {XK_Control_L, "LCTL"}, {XK_Shift_R, "RTSH"}, {XK_Shift_L, "LFSH"},
    {XK_Super_R, "RWIN"},   {XK_Super_L, "LWIN"}, {XK_Caps_Lock, "CAPS"},
};

const char* physicalName(KeySym keysym) {
    for (const PhysicalKey& key : kPhysicalKeys)
        if (key.keysym == keysym) return key.name;
    return nullptr;
}

KeyCode keycodeForName(Display* display, const char* name) {
    XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code) {
            if (std::strncmp(desc->names->keys[code].name, name, XkbKeyNameLength) == 0)
                found = static_cast<KeyCode>(code);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

}  // namespace

quint8 keycodeForKeysym(Display* display, quint32 keysym) {
    if (const char* name = physicalName(keysym)) {
        if (const KeyCode code = keycodeForName(display, name)) return code;
    }
    return XKeysymToKeycode(display, keysym);
}

}  // namespace tv::x11
