#include "platform/x11/X11HotKeyBackend.h"
#include "shell/HotKeyManager.h"

#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace tv {
namespace {

void settle(int ms = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Right Alt as a single-tap hot key on the session's display, and a connection to press keys on.
class HotKeyManagerX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        backend = X11HotKeyBackend::open();
        ASSERT_TRUE(backend);
        manager = std::make_unique<HotKeyManager>(HotKeyBinding::preset(HotKeyPreset::RightOption),
                                                  HotKeyTriggerStyle::SingleTap, QStringLiteral("builtin:minimal"), backend);
        ASSERT_TRUE(manager->isInstalled()) << manager->installError().toStdString();
        manager->onPress = [this] { ++presses; };
        manager->onRelease = [this] { ++presses; };
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    std::shared_ptr<X11HotKeyBackend> backend;
    std::unique_ptr<HotKeyManager> manager;
    int presses = 0;  // starts and stops alike
    Display* display = nullptr;
};

TEST_F(HotKeyManagerX11Test, RightAltTapToggleButNotWhenTypingWithIt) {
    auto key = [this](KeySym keysym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, 0);
        XSync(display, False);
    };
    key(XK_Alt_R, true);
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Alt_R, false);
    settle();
    EXPECT_EQ(presses, 0);
    key(XK_Alt_R, true);
    key(XK_Alt_R, false);
    settle();
    EXPECT_EQ(presses, 1);
}

// The GUI thread stalls (a loaded machine) while the user taps or holds Right Alt: the events
// reach the manager late, and the X server's times still tell a tap from a hold.
TEST_F(HotKeyManagerX11Test, TapOrHoldIsTheUsersEvenWhenItsEventsArriveLate) {
    // A second watcher on the same connection tells when an event has been read.
    int pressesSeen = 0, releasesSeen = 0;
    const HotKeyBackend::Result watch = backend->watchModifierKey(61, [&](ModifierKeyEvent e, HotKeyEventTime) {
        pressesSeen += e == ModifierKeyEvent::Pressed;
        releasesSeen += e == ModifierKeyEvent::Released;
    });
    ASSERT_TRUE(watch.ok());
    const KeyCode rightAlt = XKeysymToKeycode(display, XK_Alt_R);
    auto key = [&](bool down) {
        XTestFakeKeyEvent(display, rightAlt, down ? True : False, 0);
        XSync(display, False);
    };
    // Holds the GUI thread, as a busy machine would: nothing is read meanwhile.
    auto stall = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

    // A 120 ms tap whose release is read 600 ms late.
    key(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressesSeen == 1; }, 5000));
    stall(120);
    key(false);
    stall(600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releasesSeen == 1; }, 5000));
    EXPECT_EQ(presses, 1) << "a tap read late was taken for a hold";

    // A 500 ms hold whose press is read only together with its release.
    key(true);
    stall(500);
    key(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releasesSeen == 2; }, 5000));
    EXPECT_EQ(presses, 1) << "a hold read late was taken for a tap";
    backend->unregister(watch.id);
}

}  // namespace
}  // namespace tv
