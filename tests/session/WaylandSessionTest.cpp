// The Wayland test sessions themselves (scripts/test-session --kwin / --mutter): the displays, the
// portal with only its desktop's backend, the GTK entry read over AT-SPI, and keys typed into it
// through a RemoteDesktop session of the test's own, its dialog (GNOME) answered over AT-SPI.
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/wayland/PortalRequest.h"
#include "support/WaylandSession.h"

#include <QDir>
#include <QLocalSocket>
#include <QTest>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class WaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override { TV_REQUIRE_WAYLAND_SESSION(); }
};

TEST_F(WaylandSessionTest, DisplaysAndOnlyThisDesktopsPortal) {
    const bool kwin = testCompositor() == Compositor::KWin;
    EXPECT_EQ(qEnvironmentVariable("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    EXPECT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), kwin ? QStringLiteral("KDE") : QStringLiteral("GNOME"));

    QLocalSocket wayland;
    wayland.connectToServer(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(qEnvironmentVariable("WAYLAND_DISPLAY")));
    EXPECT_TRUE(wayland.waitForConnected(2000)) << wayland.errorString().toStdString();
    Display* xwayland = XOpenDisplay(nullptr);
    EXPECT_NE(xwayland, nullptr) << "no Xwayland on " << qgetenv("DISPLAY").constData();
    if (xwayland) XCloseDisplay(xwayland);

    // GNOME 43 has no global shortcuts: the portal must not offer another desktop's.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(wayland::portalInterfaceVersion(bus, QStringLiteral("org.freedesktop.portal.RemoteDesktop")));
    EXPECT_EQ(wayland::portalInterfaceVersion(bus, QStringLiteral("org.freedesktop.portal.GlobalShortcuts")).has_value(),
              kwin);
}

TEST_F(WaylandSessionTest, GtkEntryOnEitherDisplayIsReadOverAtSpi) {
    const struct {
        bool xwayland;
        const char* displayClass;
    } cases[] = {{false, "GdkWaylandDisplay"}, {true, "GdkX11Display"}};
    atspi::AtSpiAccessibility accessibility([]() -> std::optional<qint64> { return std::nullopt; });
    accessibility.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.displayClass);
        GtkEntryTarget entry(c.xwayland);
        ASSERT_TRUE(entry.waitReady()) << entry.output().toStdString();
        EXPECT_EQ(entry.displayClass().toStdString(), c.displayClass);
        const QString text = QStringLiteral("caf\u00e9 ") + QString::fromUcs4(U"\U0001F44D");
        ASSERT_TRUE(entry.set(text));
        EXPECT_EQ(awaitEntryText(accessibility, entry.pid(), text, 5000).value_or("(unreadable)").toStdString(),
                  text.toStdString());
    }
}

// The road the end-to-end tests take to press keys: KDE starts the session without asking, GNOME
// asks in a dialog that the test answers as a person would.
TEST_F(WaylandSessionTest, PortalKeyboardTypesIntoTheNativeEntry) {
    GtkEntryTarget entry;
    ASSERT_TRUE(entry.waitReady()) << entry.output().toStdString();

    PortalKeyboard keyboard;
    ASSERT_TRUE(keyboard.openAnsweringTheDialog(60000)) << keyboard.error().toStdString();

    // Mutter focuses a window only once the seat has a keyboard, which the session brings.
    ASSERT_TRUE(entry.waitActive()) << "the compositor gave the entry no focus";
    // Both keys, each held as a person holds it.
    keyboard.chord({EvdevKey::H});
    keyboard.chord({EvdevKey::LeftShift, EvdevKey::I});
    atspi::AtSpiAccessibility accessibility([]() -> std::optional<qint64> { return std::nullopt; });
    accessibility.start();
    EXPECT_EQ(awaitEntryText(accessibility, entry.pid(), QStringLiteral("hI"), 5000).value_or("(unreadable)").toStdString(),
              "hI")
        << "the entry itself says " << entry.echoedText().toStdString();
}

}  // namespace
}  // namespace tv::test
