// The key synthesizer against the desktop portal of a Wayland test session (make test-wayland):
// its strokes edit a focused Wayland-native GTK entry, whose text is read back over AT-SPI.
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/wayland/RemoteDesktopKeySynthesizer.h"
#include "support/WaylandSession.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

TEST(RemoteDesktopRealPortal, StrokesEditTheFocusedNativeEntry) {
    TV_REQUIRE_WAYLAND_SESSION();
    atspi::AtSpiAccessibility accessibility{[]() -> std::optional<qint64> { return std::nullopt; }};
    accessibility.start();
    test::GtkEntryTarget entry;
    ASSERT_TRUE(entry.waitReady()) << entry.output().toStdString();
    ASSERT_EQ(entry.displayClass().toStdString(), "GdkWaylandDisplay");

    // A connection of its own, as the application gives it.
    const QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("rd-real"));
    ASSERT_TRUE(RemoteDesktopKeySynthesizer::available(bus)) << "the session has no RemoteDesktop portal";
    RemoteDesktopKeySynthesizer::Options options;
    options.sessionWaitMs = 20000;
    RemoteDesktopKeySynthesizer keys(bus, options);
    // The session opens ahead of the strokes; GNOME asks first, and gives windows keyboard focus
    // only once a session has brought the seat a keyboard.
    keys.prepare();
    if (test::testCompositor() == test::Compositor::Mutter) {
        test::AtSpiDesktop desktop;
        ASSERT_TRUE(desktop.answerRemoteDesktopDialog(20000))
            << "controls on the desktop: " << desktop.actionableNames().join(", ").toStdString();
    }
    ASSERT_TRUE(entry.waitActive(10000)) << "the compositor gave the entry no focus";
    ASSERT_TRUE(entry.set(QStringLiteral("Talvaron")));
    ASSERT_TRUE(entry.present());
    ASSERT_TRUE(entry.waitActive());

    // Each step's strokes, then the entry's text. The selection is copied before it is erased,
    // so the pastes show that Copy reached the entry too. The first stroke's Ctrl is the first
    // key after the session's start, which GNOME drops unless the synthesizer sent another.
    const struct {
        QList<KeyStroke> strokes;
        const char* text;
    } steps[] = {
        {{KeyStroke::SelectAll, KeyStroke::Copy, KeyStroke::Backspace}, ""},
        {{KeyStroke::Paste}, "Talvaron"},
        {{KeyStroke::Paste}, "TalvaronTalvaron"},
        {{KeyStroke::Backspace}, "TalvaronTalvaro"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        for (const KeyStroke stroke : step.strokes)
            ASSERT_TRUE(keys.post(stroke)) << keys.failureReason().toStdString();
        const QString expected = QString::fromUtf8(step.text);
        EXPECT_EQ(test::awaitEntryText(accessibility, entry.pid(), expected, 10000).value_or("(unreadable)").toStdString(),
                  expected.toStdString())
            << "the entry reported: " << entry.echoedText().toStdString();
    }
}

}  // namespace
}  // namespace tv::wayland
