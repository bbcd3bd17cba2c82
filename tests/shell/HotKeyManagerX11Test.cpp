#include "platform/x11/X11HotKeyBackend.h"
#include "shell/HotKeyManager.h"

#include "support/SessionGuard.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

TEST(HotKeyManagerX11Test, RightAltTapToggleButNotWhenTypingWithIt) {
    TV_REQUIRE_SESSION();
    std::shared_ptr<X11HotKeyBackend> backend = X11HotKeyBackend::open();
    ASSERT_TRUE(backend);
    HotKeyManager manager(HotKeyBinding::preset(HotKeyPreset::RightOption), HotKeyTriggerStyle::SingleTap,
                          QStringLiteral("builtin:minimal"), backend);
    ASSERT_TRUE(manager.isInstalled()) << manager.installError().toStdString();
    int presses = 0;
    manager.onPress = [&] { ++presses; };

    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    auto key = [display](KeySym keysym, bool down) {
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
    XCloseDisplay(display);
}

}  // namespace
}  // namespace tv
