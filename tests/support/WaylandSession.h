#pragma once

#include "support/SessionGuard.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tv {
class Accessibility;
}

namespace tv::test {

// The compositor of a Wayland test session (scripts/test-session --kwin / --mutter).
enum class Compositor { KWin, Mutter };
std::optional<Compositor> testCompositor();

// Ends a test that needs a Wayland test session: outside any session as TV_REQUIRE_SESSION does;
// inside the X11 one (where `make test` runs every label) a skip, as the Wayland suites run on
// their own under `make test-wayland`.
#define TV_REQUIRE_WAYLAND_SESSION()                                                              \
    do {                                                                                          \
        TV_REQUIRE_SESSION();                                                                     \
        if (!::tv::test::testCompositor())                                                        \
            GTEST_SKIP() << "needs a Wayland session: scripts/test-session --kwin or --mutter";   \
    } while (0)

// The GTK entry of WaylandSessionEntry.py in its own process: a Wayland-native window, or with
// `xwayland` an X11 one under the compositor's Xwayland.
class GtkEntryTarget {
public:
    explicit GtkEntryTarget(bool xwayland = false);
    ~GtkEntryTarget();
    GtkEntryTarget(const GtkEntryTarget&) = delete;
    GtkEntryTarget& operator=(const GtkEntryTarget&) = delete;

    // Waits for the window; false when it did not come up.
    bool waitReady(int timeoutMs = 15000);
    // Waits until the compositor has given the window keyboard focus.
    bool waitActive(int timeoutMs = 5000);
    bool set(const QString& text);
    bool present();

    qint64 pid() const { return pid_; }
    // GDK's display class: GdkWaylandDisplay or GdkX11Display.
    const QString& displayClass() const { return displayClass_; }
    // The text the entry last reported about itself.
    const QString& echoedText() const { return text_; }
    QString output() const { return all_.join(QLatin1Char('\n')); }

private:
    bool command(const QByteArray& line);

    QProcess process_;
    QStringList lines_;
    QStringList all_;
    QString text_;
    QString displayClass_;
    qint64 pid_ = 0;
    bool active_ = false;
};

// The text of the first entry (or text) element of the application with this process id, read
// over AT-SPI; none when no such element answers.
std::optional<QString> entryTextOverAtSpi(Accessibility& accessibility, qint64 processId, int timeoutMs = 2000);
// Reads it until it is `expected` or `timeoutMs` has passed; the last read.
std::optional<QString> awaitEntryText(Accessibility& accessibility, qint64 processId, const QString& expected,
                                      int timeoutMs);

// The accessibility bus as a person with a screen reader sees it: every application's tree, to
// find a control by its name and press it. For dialogs of other processes (the portal's).
class AtSpiDesktop {
public:
    AtSpiDesktop();
    bool connected() const { return bus_.has_value(); }

    // Waits for a control whose accessible name is `name` (case apart) and that has an action,
    // anywhere on the desktop, and does its first action (a button's press, a switch's toggle).
    bool press(const QString& name, int timeoutMs);
    // The same for a switch or check box, pressed only while it is off; true once it is on.
    bool switchOn(const QString& name, int timeoutMs);
    // The RemoteDesktop portal's dialog on GNOME: "Allow remote interaction" on, then "Share".
    bool answerRemoteDesktopDialog(int timeoutMs);
    // Role and name of every element with an action, for a failure's message.
    QStringList actionableNames();

private:
    struct Element {
        QString service;
        QString path;
    };
    std::optional<Element> find(const QString& name);
    QString nameOf(const Element& element);
    QString roleOf(const Element& element);
    bool isChecked(const Element& element);
    bool act(const QString& name, int timeoutMs, bool onlyToSwitchOn);
    int actionCount(const Element& element);
    template <typename Visit>
    void walk(const Element& element, int depth, Visit&& visit);

    std::optional<QDBusConnection> bus_;
};

// A RemoteDesktop portal session of the test's own, keyboard only: keys as a person presses
// them, delivered by the compositor to whatever has focus. Blocks while it waits, turning the
// event loop.
class PortalKeyboard {
public:
    explicit PortalKeyboard(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalKeyboard();
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // CreateSession, SelectDevices (keyboard), Start. `whileStarting` runs as Start waits (to
    // answer a dialog); true once Start has succeeded within `timeoutMs`.
    bool open(int timeoutMs, const std::function<void()>& whileStarting = {});
    // open(), answering the dialog that Mutter's portal shows over AT-SPI.
    bool openAnsweringTheDialog(int timeoutMs);
    // Why open() failed, a sentence.
    const QString& error() const { return error_; }
    // Evdev key codes, pressed in order, held `holdMs`, let go in reverse.
    void chord(const QList<int>& keycodes, int holdMs = 120);
    // One key event, its reply awaited.
    void key(int keycode, bool down);

private:
    bool step(const QString& method, const QVariantList& args, const QVariantMap& options, int timeoutMs,
              QVariantMap* results, const std::function<void()>& whileWaiting = {});

    QDBusConnection bus_;
    QString session_;
    QString error_;
};

// Evdev codes of the keys the tests press.
namespace EvdevKey {
inline constexpr int LeftCtrl = 29;
inline constexpr int LeftShift = 42;
inline constexpr int LeftAlt = 56;
inline constexpr int Space = 57;
inline constexpr int A = 30;
inline constexpr int H = 35;
inline constexpr int I = 23;
inline constexpr int V = 47;
}  // namespace EvdevKey

}  // namespace tv::test
