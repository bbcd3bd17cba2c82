#include "platform/x11/X11KeySynthesizer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11/XkbKeyNames.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tv::x11 {

namespace {

bool isDown(const char keys[32], KeyCode code) { return keys[code / 8] & (1 << (code % 8)); }

// The keys held down on the keyboards themselves, apart from what XTest (ours or anyone's) put
// there: after we lift a held modifier the core state shows it up, even while the user still
// holds it. False when the server cannot say (no input extension, no readable keyboard).
bool physicallyHeld(Display* display, char keys[32]) {
    std::memset(keys, 0, 32);
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    if (!devices) return false;
    const Atom keyboardType = XInternAtom(display, XI_KEYBOARD, True);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const XDeviceInfo& info = devices[i];
        if (info.use != IsXExtensionKeyboard || info.type != keyboardType) continue;
        if (info.name && std::strstr(info.name, "XTEST")) continue;
        XDevice* device = XOpenDevice(display, info.id);
        if (!device) continue;
        if (XDeviceState* state = XQueryDeviceState(display, device)) {
            XInputClass* cls = state->data;
            for (int c = 0; c < state->num_classes; ++c) {
                if (cls->c_class == KeyClass) {
                    const auto* keyState = reinterpret_cast<XKeyState*>(cls);
                    for (int b = 0; b < 32; ++b) keys[b] |= keyState->keys[b];
                    any = true;
                }
                cls = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(cls) + cls->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, device);
    }
    XFreeDeviceList(devices);
    return any;
}

}  // namespace

X11KeySynthesizer::X11KeySynthesizer(const QByteArray& displayName, std::function<void()> beforeStroke,
                                     KeySender send)
    : beforeStroke_(std::move(beforeStroke)), send_(std::move(send)) {
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display_) return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    hasXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
    // This connection hears of keymap changes and of nothing else: any event drops the cache.
    int opcode = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &eventBase, &errorBase, &xkbMajor, &xkbMinor))
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
}

const X11KeySynthesizer::Keymap& X11KeySynthesizer::keymap() {
    bool changed = false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        changed = true;
    }
    if (changed || !keymap_) {
        Keymap map;
        map.control = keycodeForKeysym(display_, XK_Control_L);
        map.shift = keycodeForKeysym(display_, XK_Shift_L);
        if (XModifierKeymap* mods = XGetModifierMapping(display_)) {
            for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
                const KeyCode code = mods->modifiermap[i];
                if (code != 0 && std::find(map.modifiers.begin(), map.modifiers.end(), code) == map.modifiers.end())
                    map.modifiers.push_back(code);
            }
            XFreeModifiermap(mods);
        }
        keymap_ = std::move(map);
    }
    return *keymap_;
}

X11KeySynthesizer::~X11KeySynthesizer() {
    if (display_) XCloseDisplay(display_);
}

int X11KeySynthesizer::evdevKeycode(quint32 keysym) {
    if (!display_) return 0;
    (void)keymap();  // takes in a keymap change first
    // X key codes are the kernel's plus 8.
    const int code = keycodeForKeysym(display_, keysym);
    return code > 8 ? code - 8 : 0;
}

bool X11KeySynthesizer::post(KeyStroke stroke) {
    if (!display_ || !hasXTest_) return false;

    const StrokeKeys chord = strokeKeys(stroke);
    const KeySym letter = chord.keysym;
    const bool withControl = chord.control, withShift = chord.shift;
    const Keymap& map = keymap();
    const KeyCode key = XKeysymToKeycode(display_, letter);
    const KeyCode control = map.control;
    const KeyCode shift = map.shift;
    if (key == 0 || (withControl && control == 0) || (withShift && shift == 0)) return false;
    if (beforeStroke_) beforeStroke_();

    // Modifier keys held right now: lift them so that only our chord counts.
    std::vector<KeyCode> held;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (const KeyCode code : map.modifiers)
        if (isDown(keys, code)) held.push_back(code);
    for (KeyCode code : held) XTestFakeKeyEvent(display_, code, False, CurrentTime);

    const auto sendKey = [this](int code, bool pressed) {
        if (send_) return send_(static_cast<quint8>(code), pressed);
        return XTestFakeKeyEvent(display_, static_cast<unsigned>(code), pressed ? True : False, CurrentTime) != 0;
    };
    const bool sent = sendStrokeEvents(
        strokeEvents(chord, key, control, shift), [&](const StrokeEvent& e) { return sendKey(e.key, e.pressed); },
        [&](int code) { sendKey(code, false); });

    // Only what the user still holds goes down again: a key let go meanwhile would stay stuck.
    if (!held.empty()) {
        XSync(display_, False);
        char now[32];
        const bool known = physicallyHeld(display_, now);
        for (KeyCode code : held)
            if (!known || isDown(now, code)) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    }
    XSync(display_, False);
    return sent;
}

}  // namespace tv::x11
