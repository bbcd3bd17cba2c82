#include "platform/x11/X11HotKeyBackend.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <vector>

namespace tv {

namespace {

// Xlib reports request errors through one process-wide handler; while we grab we install ours
// and look at what arrived after XSync.
int gLastGrabError = 0;
int recordGrabError(Display*, XErrorEvent* event) {
    gLastGrabError = event->error_code;
    return 0;
}

// The modifiers that decide a chord; Lock and NumLock are ignored by grabbing every variant.
constexpr unsigned kChordModifiers = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

}  // namespace

struct X11HotKeyBackend::Impl {
    struct ChordEntry {
        KeyCode keycode = 0;
        unsigned mask = 0;
        Handler onKeyDown;
        Handler onKeyUp;
        bool down = false;
    };
    struct WatchEntry {
        KeySym keysym = 0;
        ModifierHandler handler;
    };

    Display* display = nullptr;
    Window root = 0;
    int xiOpcode = -1;  // -1: no XInput2
    bool rawEventsSelected = false;
    unsigned numLockMask = Mod2Mask;
    int nextId = 1;
    std::map<int, ChordEntry> chords;
    std::map<int, WatchEntry> watches;

    ~Impl() {
        if (!display) return;
        for (const auto& [id, chord] : chords) ungrab(chord.keycode, chord.mask);
        XCloseDisplay(display);
    }

    std::vector<unsigned> lockVariants(unsigned mask) const {
        return {mask, mask | LockMask, mask | numLockMask, mask | LockMask | numLockMask};
    }

    int grabCount(KeyCode keycode, unsigned mask) const {
        int n = 0;
        for (const auto& [id, chord] : chords) n += (chord.keycode == keycode && chord.mask == mask);
        return n;
    }

    void ungrab(KeyCode keycode, unsigned mask) {
        for (unsigned variant : lockVariants(mask)) XUngrabKey(display, keycode, variant, root);
        XFlush(display);
    }

    unsigned findNumLockMask() const {
        const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(display);
        unsigned mask = 0;
        if (map && numLock) {
            for (int mod = 0; mod < 8 && !mask; ++mod) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    if (map->modifiermap[mod * map->max_keypermod + k] == numLock) {
                        mask = 1u << mod;
                        break;
                    }
                }
            }
        }
        if (map) XFreeModifiermap(map);
        return mask ? mask : Mod2Mask;
    }

    bool selectRawKeyEvents() {
        if (rawEventsSelected) return true;
        if (xiOpcode < 0) return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        if (XISelectEvents(display, root, &mask, 1) != Success) return false;
        XFlush(display);
        rawEventsSelected = true;
        return true;
    }
};

std::shared_ptr<HotKeyBackend> createHotKeyBackend(QString* error) {
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        if (error) *error = QStringLiteral("Global hot keys are not available in a Wayland session yet.");
        return nullptr;
    }
    return X11HotKeyBackend::open({}, error);
}

std::unique_ptr<X11HotKeyBackend> X11HotKeyBackend::open(const QString& displayName, QString* error) {
    auto impl = std::make_unique<Impl>();
    const QByteArray name = displayName.toLocal8Bit();
    impl->display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!impl->display) {
        if (error) *error = QStringLiteral("Global hot keys need an X display, and none could be opened.");
        return nullptr;
    }
    impl->root = DefaultRootWindow(impl->display);
    impl->numLockMask = impl->findNumLockMask();
    // Held chord keys repeat as presses only, so a held chord is one press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    int event = 0, xiError = 0, opcode = 0;
    if (XQueryExtension(impl->display, "XInputExtension", &opcode, &event, &xiError)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(impl->display, &major, &minor) == Success) impl->xiOpcode = opcode;
    }
    return std::unique_ptr<X11HotKeyBackend>(new X11HotKeyBackend(std::move(impl)));
}

X11HotKeyBackend::X11HotKeyBackend(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {
    notifier_ = new QSocketNotifier(ConnectionNumber(d_->display), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11HotKeyBackend::processPendingEvents);
}

X11HotKeyBackend::~X11HotKeyBackend() = default;

HotKeyBackend::Result X11HotKeyBackend::registerChord(const x11::Chord& chord, Handler onKeyDown,
                                                      Handler onKeyUp) {
    const KeyCode keycode = XKeysymToKeycode(d_->display, chord.keysym);
    if (keycode == 0) {
        return {0, QStringLiteral("The key of this hot key is not on the current keyboard layout.")};
    }
    const unsigned mask = chord.mask & kChordModifiers;
    if (d_->grabCount(keycode, mask) == 0) {
        gLastGrabError = 0;
        XSync(d_->display, False);
        XErrorHandler previous = XSetErrorHandler(recordGrabError);
        for (unsigned variant : d_->lockVariants(mask)) {
            XGrabKey(d_->display, keycode, variant, d_->root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(d_->display, False);
        XSetErrorHandler(previous);
        if (gLastGrabError != 0) {
            d_->ungrab(keycode, mask);
            return {0, gLastGrabError == BadAccess
                           ? QStringLiteral("Another application already uses this key combination.")
                           : QStringLiteral("The X server refused to register this key combination.")};
        }
        // XSync may have queued events that the socket will not announce again.
        QTimer::singleShot(0, this, &X11HotKeyBackend::processPendingEvents);
    }
    const int id = d_->nextId++;
    d_->chords[id] = {keycode, mask, std::move(onKeyDown), std::move(onKeyUp), false};
    return {id, {}};
}

HotKeyBackend::Result X11HotKeyBackend::watchModifierKey(x11::KeySymValue keysym, ModifierHandler handler) {
    if (XKeysymToKeycode(d_->display, keysym) == 0) {
        return {0, QStringLiteral("The key of this hot key is not on the current keyboard layout.")};
    }
    if (!d_->selectRawKeyEvents()) {
        return {0, QStringLiteral("Modifier-only hot keys need the XInput2 extension, which this X server "
                                  "does not offer.")};
    }
    const int id = d_->nextId++;
    d_->watches[id] = {static_cast<KeySym>(keysym), std::move(handler)};
    return {id, {}};
}

void X11HotKeyBackend::unregister(int id) {
    if (auto it = d_->chords.find(id); it != d_->chords.end()) {
        const KeyCode keycode = it->second.keycode;
        const unsigned mask = it->second.mask;
        d_->chords.erase(it);
        if (d_->grabCount(keycode, mask) == 0) d_->ungrab(keycode, mask);
        return;
    }
    d_->watches.erase(id);
}

void X11HotKeyBackend::processPendingEvents() {
    while (XPending(d_->display) > 0) {
        XEvent event;
        XNextEvent(d_->display, &event);
        dispatch(&event);
    }
}

void X11HotKeyBackend::dispatch(void* raw) {
    auto* event = static_cast<XEvent*>(raw);
    // Handlers may register or unregister; each target is looked up again before it is called.
    if (event->type == KeyPress || event->type == KeyRelease) {
        const bool press = event->type == KeyPress;
        const auto keycode = static_cast<KeyCode>(event->xkey.keycode);
        const unsigned state = event->xkey.state & kChordModifiers;
        std::vector<int> ids;
        for (const auto& [id, chord] : d_->chords) {
            if (chord.keycode != keycode) continue;
            // A release may come after the modifiers were let go; it ends the press regardless.
            if (press && chord.mask != state) continue;
            ids.push_back(id);
        }
        for (int id : ids) {
            auto it = d_->chords.find(id);
            if (it == d_->chords.end()) continue;
            if (press == it->second.down) continue;  // auto-repeat, or a release without our press
            it->second.down = press;
            Handler handler = press ? it->second.onKeyDown : it->second.onKeyUp;
            if (handler) handler();
        }
        return;
    }
    if (event->type != GenericEvent || event->xcookie.extension != d_->xiOpcode) return;
    if (!XGetEventData(d_->display, &event->xcookie)) return;
    const int type = event->xcookie.evtype;
    KeySym keysym = NoSymbol;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* rawEvent = static_cast<const XIRawEvent*>(event->xcookie.data);
        keysym = XkbKeycodeToKeysym(d_->display, static_cast<KeyCode>(rawEvent->detail), 0, 0);
    }
    XFreeEventData(d_->display, &event->xcookie);
    if (type != XI_RawKeyPress && type != XI_RawKeyRelease) return;

    std::vector<std::pair<int, ModifierKeyEvent>> deliveries;
    for (const auto& [id, watch] : d_->watches) {
        if (watch.keysym == keysym) {
            deliveries.emplace_back(
                id, type == XI_RawKeyPress ? ModifierKeyEvent::Pressed : ModifierKeyEvent::Released);
        } else if (type == XI_RawKeyPress) {
            deliveries.emplace_back(id, ModifierKeyEvent::OtherKeyPressed);
        }
    }
    for (const auto& [id, what] : deliveries) {
        auto it = d_->watches.find(id);
        if (it == d_->watches.end()) continue;
        ModifierHandler handler = it->second.handler;
        if (handler) handler(what);
    }
}

}  // namespace tv
