/*
 * Tests how the workspace names the application owning the active window and lists the
 * applications behind the open windows. The tests play the part of window manager and clients:
 * they write root and window properties through server_, then ask workspace_ what it sees. Windows
 * come from this process's widgets, from a child process with a different process id, or straight
 * from the server when a test has to destroy them. Desktop entries written during set-up supply
 * the ids and names, and root properties are removed after each test because they would outlive it
 * on the shared display.
 */
#include "platform/x11/X11Workspace.h"
#include "support/SessionGuard.h"
#include "support/X11Server.h"
#include "support/TreePaths.h"

#include <QtGui/qguiapplication_platform.h>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

using tv::RunningApplication;
using tv::x11::X11Workspace;

namespace tv {
// GoogleTest finds this printer by argument-dependent lookup, so it must sit in the namespace of
// RunningApplication; in the unnamed namespace below it would not be found. Missing fields print
// as none, without quotes, which tells them from empty strings.
static void PrintTo(const RunningApplication& app, std::ostream* os) {
    const auto text = [](const std::optional<QString>& s) {
        return s ? '"' + s->toStdString() + '"' : "none";
    };
    *os << "{" << text(app.bundleID) << ", " << text(app.localizedName) << ", "
        << (app.processId ? std::to_string(*app.processId) : "none") << "}";
}
}  // namespace tv

namespace {

// Waits until the server has handled everything Qt sent so far. Requests on one connection are
// processed in order, so the answer to this harmless query arrives after the effects of the
// earlier ones, and other connections can then see them. The reply itself is not used, but the
// caller owns it and must free it.
void syncQt() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* qt = x11->connection();
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
}

// A window of another process (the paste target), so that its _NET_WM_PID differs from ours.
class OtherProcessWindow {
public:
    // A constructor cannot report a fatal test failure, so a child that does not start or stays
    // silent for ten seconds just leaves window_ at 0. Tests must check window() before using it.
    OtherProcessWindow() {
        process_.setProgram(tv::test::buildTreePath(TALVARON_PASTE_TARGET));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        (void)QTest::qWaitFor(
            [&] {
                process_.waitForReadyRead(50);
                // Only whole lines are taken, so an id that arrives in two pieces is not cut
                // short. The line "ready 4194311" gives 4194311, while text that is no number
                // gives 0 and the wait goes on.
                while (process_.canReadLine()) {
                    const QByteArray line = process_.readLine().trimmed();
                    if (line.startsWith("ready ")) window_ = line.mid(6).toUInt();
                }
                return window_ != 0;
            },
            10000);
    }
    // The child first sees the end of its input and has two seconds to finish before it is killed.
    // The last wait collects a killed child, so that QProcess is not destroyed with it still
    // running.
    ~OtherProcessWindow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) process_.kill();
        process_.waitForFinished(1000);
    }
    xcb_window_t window() const { return window_; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    // 0 is no valid window id in X, so it stands for "not announced yet".
    xcb_window_t window_ = 0;
};

class X11WorkspaceTest : public ::testing::Test {
protected:
    // The desktop entries are written before the workspace is built, so they are there however
    // early it reads them.
    void SetUp() override {
        TV_REQUIRE_SESSION();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(server_.ok());
        const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QDir().mkpath(apps);
        // Found by its id; the German name is for the locale check.
        writeFile(apps + "/org.example.Chat.desktop", "[Desktop Entry]\nName=Chat\nName[de]=Plaudern\n");
        // The file name does not match the window class ViewerWin, so only StartupWMClass leads
        // from that class to this entry.
        writeFile(apps + "/org.example.Viewer.desktop",
                  "[Desktop Entry]\nName=Viewer\nStartupWMClass=ViewerWin\n");
        writeFile(apps + "/notes.desktop", "[Desktop Entry]\nName=Notes Entry\n");
        workspace_ = std::make_unique<X11Workspace>();
        ASSERT_TRUE(workspace_->hasDisplay());
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the server may not be
        // available here.
        if (!server_.ok()) return;
        for (const char* property : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"})
            server_.removeRoot(property);
        // The default locale belongs to the whole process, and a test that sets German would
        // otherwise change the names later tests expect.
        QLocale::setDefault(QLocale::system());
    }

    static void writeFile(const QString& path, const QByteArray& contents) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // A shown window of this process; its properties are the test's to set.
    xcb_window_t ownWindow() {
        auto widget = std::make_unique<QWidget>();
        widget->resize(50, 50);
        widget->show();
        const auto id = xcb_window_t(widget->winId());
        // The fixture keeps the widget, as its window would vanish with it and leave the caller a
        // dead id.
        widgets_.push_back(std::move(widget));
        syncQt();
        return id;
    }

    qint64 ownPid() const { return workspace_->ownProcessId(); }

    tv::test::X11Server server_;
    std::unique_ptr<X11Workspace> workspace_;
    // Declared last and so destroyed first, while the server connection and the workspace still
    // exist.
    std::vector<std::unique_ptr<QWidget>> widgets_;
};

TEST_F(X11WorkspaceTest, NamesTheActiveWindowsOwner) {
    OtherProcessWindow other;
    ASSERT_NE(other.window(), 0u);
    server_.setUtf8(other.window(), "_GTK_APPLICATION_ID", "org.example.Chat");
    const xcb_window_t own = ownWindow();
    server_.setWmClass(own, "viewer", "ViewerWin");

    EXPECT_EQ(workspace_->frontmostApplication(), std::nullopt) << "no _NET_ACTIVE_WINDOW yet";

    server_.setRoot("_NET_ACTIVE_WINDOW", {other.window()});
    EXPECT_EQ(workspace_->frontmostApplication(),
              (RunningApplication{"org.example.Chat", "Chat", other.pid()}));
    // With equal ids the check above could not tell the window's process from the workspace's own.
    ASSERT_NE(other.pid(), ownPid());

    // The workspace already exists and has already named this window, so the name must be chosen
    // by the locale at the time of the call.
    QLocale::setDefault(QLocale("de_DE"));
    EXPECT_EQ(workspace_->frontmostApplication()->localizedName, "Plaudern");

    server_.setRoot("_NET_ACTIVE_WINDOW", {own});
    EXPECT_EQ(workspace_->frontmostApplication(),
              (RunningApplication{"org.example.Viewer", "Viewer", ownPid()}));

    // A list longer than the one window read keeps its end, as the stacking lists keep their top.
    server_.setRoot("_NET_ACTIVE_WINDOW", {other.window(), own});
    EXPECT_EQ(workspace_->frontmostApplication(),
              (RunningApplication{"org.example.Viewer", "Viewer", ownPid()}));

    // Window 0 is None, which a window manager stores when no window is active; it counts the same
    // as a missing property.
    server_.setRoot("_NET_ACTIVE_WINDOW", {0});
    EXPECT_EQ(workspace_->frontmostApplication(), std::nullopt);
}

TEST_F(X11WorkspaceTest, DesktopIdComesFromTheWindowsHintsBeforeItsClass) {
    // An empty gtk or kde leaves that property unset, and an empty windowClass removes WM_CLASS.
    // In the KDE row the hint loses its ".desktop" suffix to become the id; no such entry is
    // installed, so the name falls back to the class.
    struct Case {
        const char* what;
        QByteArray gtk, kde, instance, windowClass;
        std::optional<QString> bundleID, name;
    } cases[] = {
        {"GTK id first", "org.example.Chat", "org.example.Kde", "viewer", "ViewerWin", "org.example.Chat",
         "Chat"},
        {"KDE desktop file next; no entry: the class names it", "", "org.example.Kde.desktop", "viewer",
         "ViewerWin", "org.example.Kde", "ViewerWin"},
        {"StartupWMClass", "", "", "viewer", "ViewerWin", "org.example.Viewer", "Viewer"},
        {"id equal to the class", "", "", "notes-bin", "NOTES", "notes", "Notes Entry"},
        {"no entry: lower-cased class", "", "", "plain", "PlainClass", "plainclass", "PlainClass"},
        {"no WM_CLASS", "", "", "", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh window for each row keeps the hints of one row out of the next.
        const xcb_window_t w = ownWindow();
        if (!c.gtk.isEmpty()) server_.setUtf8(w, "_GTK_APPLICATION_ID", c.gtk);
        if (!c.kde.isEmpty()) server_.setUtf8(w, "_KDE_NET_WM_DESKTOP_FILE", c.kde);
        // Qt gives its windows a WM_CLASS of their own, so it has to be removed, not just left
        // alone.
        if (c.windowClass.isEmpty())
            server_.remove(w, "WM_CLASS");
        else
            server_.setWmClass(w, c.instance, c.windowClass);
        server_.setRoot("_NET_ACTIVE_WINDOW", {w});
        // Without a class the window still has an owner: the result is an application with only a
        // process id, not nullopt.
        EXPECT_EQ(workspace_->frontmostApplication(), (RunningApplication{c.bundleID, c.name, ownPid()}))
            << c.what;
    }
}

TEST_F(X11WorkspaceTest, ListsWindowsTopmostFirst) {
    OtherProcessWindow other;
    ASSERT_NE(other.window(), 0u);
    server_.setUtf8(other.window(), "_GTK_APPLICATION_ID", "org.example.Chat");
    const xcb_window_t bottom = ownWindow();
    server_.setWmClass(bottom, "plain", "PlainClass");
    const xcb_window_t top = ownWindow();
    server_.setWmClass(top, "viewer", "ViewerWin");
    // Destroyed at once, but its id goes into the stacking list below, as when a window closes
    // before the list is updated.
    const xcb_window_t gone = server_.createWindow();
    server_.destroyWindow(gone);
    // A panel stacks above everything and the desktop window below; neither is where one works.
    const xcb_window_t panel = ownWindow();
    server_.setWmClass(panel, "panel", "Panel");
    server_.setAtoms(panel, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    const xcb_window_t desktop = ownWindow();
    server_.setWmClass(desktop, "desktop", "Desktop");
    server_.setAtoms(desktop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    // Having a type does not exclude a window; this one must stay in the list.
    server_.setAtoms(top, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});

    const RunningApplication chat{"org.example.Chat", "Chat", other.pid()};
    const RunningApplication plain{"plainclass", "PlainClass", ownPid()};
    const RunningApplication viewer{"org.example.Viewer", "Viewer", ownPid()};

    EXPECT_TRUE(workspace_->applicationsTopmostFirst().isEmpty()) << "no client list yet";

    // Bottom to top, as the window manager stores it; a window that is gone is left out.
    server_.setRoot("_NET_CLIENT_LIST_STACKING", {desktop, bottom, other.window(), gone, top, panel});
    // Holds fewer windows in another order, so using it instead of the stacking list would show:
    // chat would be missing.
    server_.setRoot("_NET_CLIENT_LIST", {top, bottom});
    EXPECT_EQ(workspace_->applicationsTopmostFirst(), QList<RunningApplication>({viewer, chat, plain}));

    // Without the stacking list: the client list, newest mapped first.
    server_.removeRoot("_NET_CLIENT_LIST_STACKING");
    // The list {top, bottom} read from its end gives bottom, then top, hence plain before viewer.
    EXPECT_EQ(workspace_->applicationsTopmostFirst(), QList<RunningApplication>({plain, viewer}));

    // The client list still names two windows, so falling back to it would return plain and viewer
    // instead of nothing.
    server_.setRoot("_NET_CLIENT_LIST_STACKING", {});
    EXPECT_TRUE(workspace_->applicationsTopmostFirst().isEmpty())
        << "an empty stacking list is not a missing one";
}

TEST_F(X11WorkspaceTest, ActiveWindowThatVanishedIsNoApplication) {
    const xcb_window_t w = server_.createWindow();
    server_.setWmClass(w, "short", "ShortLived");
    server_.setRoot("_NET_ACTIVE_WINDOW", {w});
    // No desktop entry matches, so the id is the lower-cased class. The process id is empty
    // because this window was not made by Qt, which sets _NET_WM_PID on its own windows.
    EXPECT_EQ(workspace_->frontmostApplication(),
              (RunningApplication{"shortlived", "ShortLived", std::nullopt}));

    // The root property still names the window, so the workspace now asks about an id the server
    // no longer knows.
    server_.destroyWindow(w);
    EXPECT_EQ(workspace_->frontmostApplication(), std::nullopt);
    server_.setRoot("_NET_CLIENT_LIST_STACKING", {w});
    EXPECT_TRUE(workspace_->applicationsTopmostFirst().isEmpty());

    // The workspace's connection survives the errors and keeps answering.
    const xcb_window_t own = ownWindow();
    server_.setWmClass(own, "viewer", "ViewerWin");
    server_.setRoot("_NET_ACTIVE_WINDOW", {own});
    EXPECT_TRUE(workspace_->hasDisplay());
    EXPECT_EQ(workspace_->frontmostApplication(),
              (RunningApplication{"org.example.Viewer", "Viewer", ownPid()}));
}

}  // namespace
