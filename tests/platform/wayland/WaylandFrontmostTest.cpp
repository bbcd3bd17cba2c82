#include "platform/wayland/WaylandFrontmost.h"

#include "platform/x11/X11Workspace.h"
#include "support/SessionGuard.h"
#include "support/X11Server.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

using Frame = WaylandFrontmostWorkspace::Frame;

class WaylandFrontmostTest : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(server.ok());
        write("org.example.Viewer.desktop", "[Desktop Entry]\nName=Viewer\nStartupWMClass=ViewerWin\n");
        write("notes.desktop", "[Desktop Entry]\nName=Notes Entry\n");
        x11 = std::make_unique<x11::X11Workspace>(QByteArray());
        workspace = std::make_unique<WaylandFrontmostWorkspace>(
            *x11, [this] { return frame; }, x11::DesktopEntries(QStringList{dir.path()}));
        window.resize(40, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        if (!server.ok()) return;
        server.removeRoot("_NET_ACTIVE_WINDOW");
        // The display is shared: with the focus on no window the server drops every key event,
        // and the next test's hot keys would never fire.
        focus(XCB_INPUT_FOCUS_POINTER_ROOT);
    }
    void write(const QString& name, const QByteArray& contents) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    void focus(xcb_window_t target) { server.setFocus(target); }

    QTemporaryDir dir;
    test::X11Server server;
    std::unique_ptr<x11::X11Workspace> x11;
    std::unique_ptr<WaylandFrontmostWorkspace> workspace;
    std::optional<Frame> frame;
    QWidget window;
};

TEST_F(WaylandFrontmostTest, ActiveFrameNamesTheApplicationWhenNoX11WindowHasFocus) {
    const struct {
        std::optional<Frame> frame;
        std::optional<RunningApplication> expected;
    } cases[] = {
        {Frame{41, "ViewerWin"}, RunningApplication{"org.example.Viewer", "Viewer", 41}},
        {Frame{42, "notes"}, RunningApplication{"notes", "Notes Entry", 42}},
        {Frame{43, "Scratch"}, RunningApplication{"scratch", "Scratch", 43}},
        {Frame{44, ""}, RunningApplication{std::nullopt, std::nullopt, 44}},
        {std::nullopt, std::nullopt},
    };
    focus(XCB_WINDOW_NONE);  // as under Xwayland while a Wayland-native window has the keyboard
    for (const auto& c : cases) {
        frame = c.frame;
        EXPECT_EQ(workspace->frontmostApplication(), c.expected);
        EXPECT_FALSE(workspace->frontmostIsX11());
        if (c.expected) {
            EXPECT_EQ(workspace->applicationsTopmostFirst().value(0), *c.expected);
        }
    }
}

TEST_F(WaylandFrontmostTest, X11WindowCountsOnlyWhileItHoldsTheFocus) {
    const auto own = xcb_window_t(window.winId());
    server.setWmClass(own, "viewer", "ViewerWin");
    frame = Frame{99, "Scratch"};

    server.setRoot("_NET_ACTIVE_WINDOW", {own});
    focus(own);
    EXPECT_TRUE(workspace->frontmostIsX11());
    // The X11 workspace's own answer (its desktop entries are not the test's).
    EXPECT_EQ(workspace->frontmostApplication()->bundleID, "viewerwin");
    EXPECT_EQ(workspace->frontmostApplication()->processId, workspace->ownProcessId());

    // The window manager left the X11 window active while the keyboard went to a Wayland window.
    focus(XCB_WINDOW_NONE);
    EXPECT_FALSE(workspace->frontmostIsX11());
    EXPECT_EQ(workspace->frontmostApplication()->processId, 99);
}

}  // namespace
}  // namespace tv::wayland
