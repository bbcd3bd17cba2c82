#include "platform/x11/X11HotKeyBackend.h"

#include "config/Choices.h"

#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>

namespace tv {
namespace {

// Stored key codes (US ANSI positions).
constexpr quint16 kSpace = 49, kF9 = 101, kRightAlt = 61, kZ = 6;

// Types on the session's display through XTest, from a connection of its own.
class Keyboard {
public:
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False, 0);
        XSync(display_, False);
    }
    void click(KeySym keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    // By the physical key, whatever the layout puts on it.
    void code(KeyCode keycode, bool down) {
        XTestFakeKeyEvent(display_, keycode, down ? True : False, 0);
        XSync(display_, False);
    }
    // Looked up on a fresh connection: this one's mapping is never refreshed.
    static KeyCode keycode(KeySym keysym) {
        Display* fresh = XOpenDisplay(nullptr);
        const KeyCode code = fresh ? XKeysymToKeycode(fresh, keysym) : 0;
        if (fresh) XCloseDisplay(fresh);
        return code;
    }

private:
    Display* display_;
};

// Lets the backend read what the server sent.
void settle(int ms = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class X11HotKeyBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        QString error;
        backend = X11HotKeyBackend::open({}, &error);
        ASSERT_TRUE(backend) << error.toStdString();
        ASSERT_TRUE(keyboard.ok());
    }
    std::unique_ptr<X11HotKeyBackend> backend;
    Keyboard keyboard;
    std::string events;
};

TEST_F(X11HotKeyBackendTest, ChordFiresOnceOnKeyDownAlsoWithNumLockAndStopsWhenUnregistered) {
    const HotKeyBackend::Result result = backend->registerChord(
        {kSpace, ModifierFlags::Control}, [this] { events += 'D'; }, [this] { events += 'U'; });
    ASSERT_TRUE(result.ok()) << result.error.toStdString();

    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_space, true);
    settle();
    EXPECT_EQ(events, "D");
    keyboard.key(XK_space, true);  // a repeat while held
    settle();
    keyboard.key(XK_space, false);
    keyboard.key(XK_Control_L, false);
    settle();
    EXPECT_EQ(events, "DU");

    keyboard.click(XK_space);  // without Control: not ours
    keyboard.click(XK_Num_Lock);
    keyboard.key(XK_Control_L, true);
    keyboard.click(XK_space);
    keyboard.key(XK_Control_L, false);
    keyboard.click(XK_Num_Lock);
    settle();
    EXPECT_EQ(events, "DUDU");

    backend->unregister(result.id);
    keyboard.key(XK_Control_L, true);
    keyboard.click(XK_space);
    keyboard.key(XK_Control_L, false);
    settle();
    EXPECT_EQ(events, "DUDU");
}

// Whether another client may take the whole keyboard now: no active grab is in its way.
bool keyboardGrabbable() {
    Display* other = XOpenDisplay(nullptr);
    if (!other) return false;
    const int status = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
    XUngrabKeyboard(other, CurrentTime);
    XCloseDisplay(other);
    return status == GrabSuccess;
}

// A chord's press makes its passive grab an active grab of the whole keyboard, which would take
// every key event, pasted ones too, from the focused window until the key is let go. The press
// ends it, and so does releaseKeyboard() for a press not read yet; the release still counts.
TEST_F(X11HotKeyBackendTest, HeldChordLeavesTheKeyboardFreeAndItsReleaseStillCounts) {
    ASSERT_TRUE(backend
                    ->registerChord({kSpace, ModifierFlags::Control}, [this] { events += 'D'; },
                                    [this] { events += 'U'; })
                    .ok());
    settle();
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_space, true);
    settle();
    EXPECT_EQ(events, "D");
    EXPECT_TRUE(keyboardGrabbable());
    keyboard.key(XK_space, false);
    settle();
    EXPECT_EQ(events, "DU");

    keyboard.key(XK_space, true);  // Control still held: a second press, not read yet
    backend->releaseKeyboard();
    EXPECT_TRUE(keyboardGrabbable());
    settle();
    keyboard.key(XK_space, false);
    keyboard.key(XK_Control_L, false);
    settle();
    EXPECT_EQ(events, "DUDU");
}

// A press the server sent just before one of our round trips (a second grab's check, a key
// look-up) lands in Xlib's queue, where the socket no longer announces it.
TEST_F(X11HotKeyBackendTest, PressReadAheadByOurOwnRequestIsStillDelivered) {
    ASSERT_TRUE(backend->registerChord({kSpace, ModifierFlags::Control}, [this] { events += 'D'; }, {}).ok());
    settle();
    keyboard.key(XK_Control_L, true);
    keyboard.key(XK_space, true);
    ASSERT_TRUE(backend->watchModifierKey(kRightAlt, [](ModifierKeyEvent, HotKeyEventTime) {}).ok());
    settle();  // nothing more arrives on the socket until the keys are let go
    EXPECT_EQ(events, "D");
    keyboard.key(XK_space, false);
    keyboard.key(XK_Control_L, false);
}

TEST_F(X11HotKeyBackendTest, ChordHeldByAnotherClientIsRefused) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const KeyCode f9 = XKeysymToKeycode(other, XK_F9);
    XGrabKey(other, f9, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    const HotKeyBackend::Result result =
        backend->registerChord({kF9, ModifierFlags::Control | ModifierFlags::Option}, [] {}, {});
    XCloseDisplay(other);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, "Another application already uses this key combination.");
}

TEST_F(X11HotKeyBackendTest, ModifierWatchSeesPressReleaseAndOtherKeysWithoutTakingThem) {
    const HotKeyBackend::Result result = backend->watchModifierKey(kRightAlt, [this](ModifierKeyEvent e, HotKeyEventTime) {
        events += e == ModifierKeyEvent::Pressed ? 'P' : e == ModifierKeyEvent::Released ? 'R' : 'o';
    });
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    keyboard.click(XK_Alt_R);
    settle();
    EXPECT_EQ(events, "PR");
    keyboard.key(XK_Alt_R, true);
    keyboard.click(XK_a);
    keyboard.key(XK_Alt_R, false);
    settle();
    EXPECT_EQ(events, "PRPoR");
    backend->unregister(result.id);
    keyboard.click(XK_Alt_R);
    settle();
    EXPECT_EQ(events, "PRPoR");
}

// A handler may drop the backend; the other registrations on the same key and the rest of the
// queued events are then left alone (an address sanitizer run sees any touch of freed maps).
TEST_F(X11HotKeyBackendTest, HandlerMayDropTheBackend) {
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(backend
                        ->registerChord({kSpace, ModifierFlags::Control},
                                        [this, &calls] {
                                            ++calls;
                                            backend.reset();
                                        },
                                        {})
                        .ok());
    }
    keyboard.key(XK_Control_L, true);
    keyboard.click(XK_space);
    keyboard.click(XK_space);
    keyboard.key(XK_Control_L, false);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(backend);
}

// Switches the session's layout and puts US back afterwards.
class LayoutSwitch {
public:
    static bool set(const char* layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"), {QString::fromLatin1(layout)}) == 0;
    }
    ~LayoutSwitch() { set("us"); }
};

// On German (and most European) layouts the right Alt key carries ISO_Level3_Shift and no key
// carries Alt_R; the right Alt hot key is still that key.
TEST_F(X11HotKeyBackendTest, RightAltIsThePhysicalKeyOnAnAltGrLayout) {
    LayoutSwitch restore;
    ASSERT_TRUE(LayoutSwitch::set("us"));
    settle();
    const KeyCode rightAlt = keyboard.keycode(XK_Alt_R);
    ASSERT_NE(rightAlt, 0);
    ASSERT_TRUE(LayoutSwitch::set("de"));
    settle();
    ASSERT_EQ(keyboard.keycode(XK_Alt_R), 0) << "the German layout should have no Alt_R";

    const HotKeyBackend::Result result = backend->watchModifierKey(kRightAlt, [this](ModifierKeyEvent e, HotKeyEventTime) {
        events += e == ModifierKeyEvent::Pressed ? 'P' : e == ModifierKeyEvent::Released ? 'R' : 'o';
    });
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    keyboard.code(rightAlt, true);
    keyboard.code(rightAlt, false);
    settle();
    EXPECT_EQ(events, "PR");
}

// A layout switch while keys are registered: the chord follows its letter to the key that now
// carries it, the modifier watch stays on its physical key.
TEST_F(X11HotKeyBackendTest, RegisteredKeysFollowALayoutSwitch) {
    LayoutSwitch restore;
    ASSERT_TRUE(LayoutSwitch::set("us"));
    settle();
    const KeyCode usZ = keyboard.keycode(XK_z), usY = keyboard.keycode(XK_y);
    const KeyCode rightAlt = keyboard.keycode(XK_Alt_R);
    const HotKeyBackend::Result chord =
        backend->registerChord({kZ, ModifierFlags::Control}, [this] { events += 'D'; }, {});
    ASSERT_TRUE(chord.ok()) << chord.error.toStdString();
    const HotKeyBackend::Result watch = backend->watchModifierKey(kRightAlt, [this](ModifierKeyEvent e, HotKeyEventTime) {
        if (e != ModifierKeyEvent::OtherKeyPressed) events += e == ModifierKeyEvent::Pressed ? 'P' : 'R';
    });
    ASSERT_TRUE(watch.ok()) << watch.error.toStdString();

    ASSERT_TRUE(LayoutSwitch::set("de"));  // z and y change places
    settle(300);
    const auto ctrlKey = [this](KeyCode code) {
        keyboard.key(XK_Control_L, true);
        keyboard.code(code, true);
        keyboard.code(code, false);
        keyboard.key(XK_Control_L, false);
    };
    ctrlKey(usZ);  // now y: not ours, and no longer grabbed
    settle();
    EXPECT_EQ(events, "");
    ctrlKey(usY);  // now z
    keyboard.code(rightAlt, true);
    keyboard.code(rightAlt, false);
    settle();
    EXPECT_EQ(events, "DPR");
}

}  // namespace
}  // namespace tv
