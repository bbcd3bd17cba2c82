#include "support/SessionGuard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

// Xlib's default handler ends the process on BadWindow; a failed request should just fail the call.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

TEST(SessionDisplay, WidgetWindowIsMappedOnTheXServer) {
    TV_REQUIRE_SESSION();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1280, 800));

    QWidget window;
    window.resize(240, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));

    // A client of our own sees the window, so it lives on the server, not only inside Qt.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr) << "cannot open " << qPrintable(qEnvironmentVariable("DISPLAY"));
    XSetErrorHandler(ignoreXError);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display.get(), static_cast<Window>(window.winId()), &attributes), 0)
        << "winId " << window.winId() << " is no X window";
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.root, DefaultRootWindow(display.get()));
    const qreal ratio = window.devicePixelRatioF();
    EXPECT_EQ(attributes.width, qRound(window.width() * ratio));
    EXPECT_EQ(attributes.height, qRound(window.height() * ratio));
}

}  // namespace
