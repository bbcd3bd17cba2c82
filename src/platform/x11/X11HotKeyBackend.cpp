#include "platform/x11/X11HotKeyBackend.h"

#include "base/Logger.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11KeyTable.h"
#include "platform/x11/XkbKeyNames.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace tv {

namespace {

// The modifiers that decide a chord; Lock and NumLock are ignored by grabbing every variant.
constexpr unsigned kChordModifiers = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;

}  // namespace

struct X11HotKeyBackend::Impl {
    struct ChordEntry {
        KeySym keysym = 0;  // what the user chose; the keycode follows the keymap
        KeyCode keycode = 0;
        unsigned mask = 0;
        Handler onKeyDown;
        Handler onKeyUp;
        bool down = false;
    };
    struct WatchEntry {
        KeySym keysym = 0;
        KeyCode keycode = 0;  // 0 while the current keymap has no such key
        ModifierHandler handler;
    };

    Display* display = nullptr;
    Window root = 0;
    int xiOpcode = -1;      // -1: no XInput2
    int xkbEventBase = -1;  // -1: no XKB
    bool rawEventsSelected = false;
    unsigned numLockMask = Mod2Mask;
    int nextId = 1;
    std::map<int, ChordEntry> chords;
    std::map<int, WatchEntry> watches;

    ~Impl() {
        if (!display) return;
        for (const auto& [id, chord] : chords)
            if (chord.keycode) ungrab(chord.keycode, chord.mask);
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

    // The X error code of the first refused variant (the others are let go again), or 0.
    int grab(KeyCode keycode, unsigned mask) {
        x11::X11ErrorTrap trap(display);
        for (unsigned variant : lockVariants(mask))
            XGrabKey(display, keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
        const int error = trap.result();
        if (error != 0) ungrab(keycode, mask);
        return error;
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

    // The keymap may have changed (another layout, a new keyboard; XKB also says so when
    // another device starts typing): every key is looked up again, and a chord whose key moved
    // is grabbed where its key now is. Nothing changes for keys that stayed.
    void followKeymap() {
        numLockMask = findNumLockMask();
        int moved = 0;
        for (auto& [id, chord] : chords) {
            const KeyCode now = x11::keycodeForKeysym(display, chord.keysym);
            if (now == chord.keycode) continue;
            ++moved;
            const KeyCode old = chord.keycode;
            chord.keycode = now;
            chord.down = false;
            if (old && grabCount(old, chord.mask) == 0) ungrab(old, chord.mask);
            if (!now) {
                Logger::error(QStringLiteral("[hotkeys] a hot key's key is not on the new keyboard layout"));
                continue;
            }
            if (grabCount(now, chord.mask) == 1 && grab(now, chord.mask) != 0)
                Logger::error(
                    QStringLiteral("[hotkeys] a hot key could not be grabbed again after the "
                                   "keyboard layout changed"));
        }
        for (auto& [id, watch] : watches) {
            const KeyCode now = x11::keycodeForKeysym(display, watch.keysym);
            moved += now != watch.keycode;
            watch.keycode = now;
        }
        if (moved)
            Logger::info(QStringLiteral("[hotkeys] keyboard layout changed; %1 hot key(s) moved").arg(moved));
    }

    // A chord's passive grab turns into an active grab of the whole keyboard while its key is
    // down: the focused window loses focus and every key event comes to us. The holder of such a
    // grab may end it; the chord's release is then seen through the raw events.
    void releaseKeyboard(bool wait) {
        XUngrabKeyboard(display, CurrentTime);
        // A round trip when keys follow on another connection: the server must have let go first.
        if (wait)
            XSync(display, False);
        else
            XFlush(display);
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
    // Keymap changes arrive as XKB events (a core MappingNotify too, without XKB).
    int xkbOpcode = 0, xkbEvent = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(impl->display, &xkbOpcode, &xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        impl->xkbEventBase = xkbEvent;
        XkbSelectEvents(impl->display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    }
    return std::unique_ptr<X11HotKeyBackend>(new X11HotKeyBackend(std::move(impl)));
}

X11HotKeyBackend::X11HotKeyBackend(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {
    notifier_ = new QSocketNotifier(ConnectionNumber(d_->display), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11HotKeyBackend::processPendingEvents);
    drainSoon();
}

X11HotKeyBackend::~X11HotKeyBackend() = default;

HotKeyBackend::Result X11HotKeyBackend::registerChord(const HotKeyChord& stored, Handler onKeyDown,
                                                      Handler onKeyUp) {
    const auto drain = qScopeGuard([this] { drainSoon(); });
    const x11::Mapping<x11::Chord> mapped = x11::chordFor(stored.keyCode, stored.modifiers);
    if (!mapped.ok()) return {0, x11::keyErrorMessage(*mapped.error)};
    const x11::Chord chord = mapped.value;
    const KeyCode keycode = x11::keycodeForKeysym(d_->display, chord.keysym);
    if (keycode == 0) {
        return {0, QStringLiteral("The key of this hot key is not on the current keyboard layout.")};
    }
    const unsigned mask = chord.mask & kChordModifiers;
    // The release after we let go of the keyboard; without XInput2 a press counts as released
    // at once.
    (void)d_->selectRawKeyEvents();
    if (d_->grabCount(keycode, mask) == 0) {
        if (const int grabError = d_->grab(keycode, mask); grabError != 0) {
            return {0, grabError == BadAccess
                           ? QStringLiteral("Another application already uses this key combination.")
                           : QStringLiteral("The X server refused to register this key combination.")};
        }
    }
    const int id = d_->nextId++;
    d_->chords[id] = {
        static_cast<KeySym>(chord.keysym), keycode, mask, std::move(onKeyDown), std::move(onKeyUp), false};
    return {id, {}};
}

HotKeyBackend::Result X11HotKeyBackend::watchModifierKey(quint16 keyCode, ModifierHandler handler) {
    const auto drain = qScopeGuard([this] { drainSoon(); });
    const x11::Mapping<x11::KeySymValue> mapped = x11::keysymForKeyCode(keyCode);
    if (!mapped.ok()) return {0, x11::keyErrorMessage(*mapped.error)};
    const x11::KeySymValue keysym = mapped.value;
    const KeyCode keycode = x11::keycodeForKeysym(d_->display, keysym);
    if (keycode == 0) {
        return {0, QStringLiteral("The key of this hot key is not on the current keyboard layout.")};
    }
    if (!d_->selectRawKeyEvents()) {
        return {0, QStringLiteral("Modifier-only hot keys need the XInput2 extension, which this X server "
                                  "does not offer.")};
    }
    const int id = d_->nextId++;
    d_->watches[id] = {static_cast<KeySym>(keysym), keycode, std::move(handler)};
    return {id, {}};
}

void X11HotKeyBackend::releaseKeyboard() {
    d_->releaseKeyboard(true);
    drainSoon();
}

void X11HotKeyBackend::unregister(int id) {
    const auto drain = qScopeGuard([this] { drainSoon(); });
    if (auto it = d_->chords.find(id); it != d_->chords.end()) {
        const KeyCode keycode = it->second.keycode;
        const unsigned mask = it->second.mask;
        d_->chords.erase(it);
        if (keycode && d_->grabCount(keycode, mask) == 0) d_->ungrab(keycode, mask);
        return;
    }
    d_->watches.erase(id);
}

// Our round trips (a grab's error check, a keymap look-up) may read events into Xlib's queue,
// and the socket does not announce those again: without this, a hot key pressed at that moment
// would wait for the next event.
void X11HotKeyBackend::drainSoon() {
    if (drainPending_ || XEventsQueued(d_->display, QueuedAlready) == 0) return;
    drainPending_ = true;
    QTimer::singleShot(0, this, [this] {
        drainPending_ = false;
        processPendingEvents();
    });
}

void X11HotKeyBackend::processPendingEvents() {
    const std::weak_ptr<bool> alive = alive_;
    while (!alive.expired() && XPending(d_->display) > 0) {
        XEvent event;
        XNextEvent(d_->display, &event);
        dispatch(&event);
    }
}

void X11HotKeyBackend::dispatch(void* raw) {
    auto* event = static_cast<XEvent*>(raw);
    // A handler may register, unregister, or drop the backend itself: everything a delivery
    // needs is copied out first, and nothing of ours is touched once a handler ran and the
    // backend is gone.
    const std::weak_ptr<bool> alive = alive_;
    if (event->type == MappingNotify || (d_->xkbEventBase >= 0 && event->type == d_->xkbEventBase)) {
        if (event->type == MappingNotify) {
            XRefreshKeyboardMapping(&event->xmapping);
        } else if (reinterpret_cast<XkbEvent*>(event)->any.xkb_type == XkbMapNotify) {
            XkbRefreshKeyboardMapping(&reinterpret_cast<XkbEvent*>(event)->map);
        }
        // One look-up for a burst of notifications (a layout switch sends several).
        if (!keymapRefreshPending_) {
            keymapRefreshPending_ = true;
            QTimer::singleShot(0, this, [this] {
                keymapRefreshPending_ = false;
                d_->followKeymap();
                drainSoon();
            });
        }
        return;
    }
    if (event->type == KeyPress || event->type == KeyRelease) {
        const bool press = event->type == KeyPress;
        // Key events reach this connection only through a grab of ours: let go before anything
        // runs, so that what the handlers paste or copy goes to the focused window.
        if (press) d_->releaseKeyboard(false);
        deliverChordKey(static_cast<unsigned>(event->xkey.keycode), press, event->xkey.state & kChordModifiers);
        return;
    }
    if (event->type != GenericEvent || event->xcookie.extension != d_->xiOpcode) return;
    if (!XGetEventData(d_->display, &event->xcookie)) return;
    const int type = event->xcookie.evtype;
    KeyCode keycode = 0;
    Time serverTime = 0;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* rawEvent = static_cast<const XIRawEvent*>(event->xcookie.data);
        keycode = static_cast<KeyCode>(rawEvent->detail);
        serverTime = rawEvent->time;
    }
    XFreeEventData(d_->display, &event->xcookie);
    if (type != XI_RawKeyPress && type != XI_RawKeyRelease) return;
    // The chord's release once the keyboard is no longer ours (a core release may have come first).
    if (type == XI_RawKeyRelease) {
        deliverChordKey(keycode, false, 0);
        if (alive.expired()) return;
    }

    std::vector<std::pair<int, ModifierKeyEvent>> deliveries;
    for (const auto& [id, watch] : d_->watches) {
        if (watch.keycode != 0 && watch.keycode == keycode) {
            deliveries.emplace_back(
                id, type == XI_RawKeyPress ? ModifierKeyEvent::Pressed : ModifierKeyEvent::Released);
        } else if (type == XI_RawKeyPress) {
            deliveries.emplace_back(id, ModifierKeyEvent::OtherKeyPressed);
        }
    }
    for (const auto& [id, what] : deliveries) {
        if (alive.expired()) return;
        auto it = d_->watches.find(id);
        if (it == d_->watches.end()) continue;
        const ModifierHandler handler = it->second.handler;
        // The server's time of the key event: taps are timed as the user made them.
        if (handler) handler(what, static_cast<quint32>(serverTime));
    }
}

// A press needs the chord's exact modifiers; a release may come after the modifiers were let
// go, and ends the press regardless. Each press is delivered once, and its release once.
void X11HotKeyBackend::deliverChordKey(unsigned keycode, bool press, unsigned state) {
    const std::weak_ptr<bool> alive = alive_;
    std::vector<int> ids;
    for (const auto& [id, chord] : d_->chords) {
        if (chord.keycode == 0 || chord.keycode != keycode) continue;
        if (press && chord.mask != state) continue;
        ids.push_back(id);
    }
    const bool releasedAtOnce = press && !d_->rawEventsSelected;
    for (int id : ids) {
        if (alive.expired()) return;
        auto it = d_->chords.find(id);
        if (it == d_->chords.end()) continue;
        if (press == it->second.down) continue;  // auto-repeat, or a release without our press
        it->second.down = press && !releasedAtOnce;
        const Handler handler = press ? it->second.onKeyDown : it->second.onKeyUp;
        const Handler release = releasedAtOnce ? it->second.onKeyUp : Handler();
        if (handler) handler();
        if (release && !alive.expired()) release();
    }
}

}  // namespace tv
