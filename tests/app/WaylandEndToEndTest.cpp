// The real program in a Wayland test session (scripts/test-session --kwin / --mutter): it runs
// under Xwayland beside a GTK entry, a dictation answered by the speech service's scripted peer is
// pasted into the entry, and the text is read back over AT-SPI. On KWin the hot key is a chord the
// test presses through a RemoteDesktop session of its own (reaching us through the global
// shortcuts portal); on GNOME, which has no such portal, the press is the command a desktop key
// would run, and the portal's RemoteDesktop dialog is answered as a person would.
#include "app/EndToEndChild.h"
#include "config/PreferencesStore.h"
#include "config/Snippet.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "platform/wayland/WaylandDataControl.h"
#include "shell/HotKeyBinding.h"
#include "support/Fixtures.h"
#include "support/TrayHost.h"
#include "support/VerbProcess.h"
#include "support/WaylandSession.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

// The command a GNOME desktop key runs for the Verbatim style (verb and argument): it toggles that
// style's dictation.
const QString kVerbatimVerb = QStringLiteral("toggle-dictation verbatim");

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_WAYLAND_SESSION();
        TV_REQUIRE_FIXTURE(tiny, "for-tests-ggml-tiny.bin");
        TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
        kwin = testCompositor() == Compositor::KWin;

        // The program is ready once its on-device model is; the dictations go to the speech service.
        ASSERT_TRUE(installTinyWhisperModel(*tiny_found, *vad_found));
        PreferencesStore& store = PreferencesStore::shared();
        store.setSnippets({Snippet::make(QStringLiteral("Greeting"), QStringLiteral("Kind regards"))});
        store.setOnboardingCompleted(true);
        store.setPlaySoundOnStart(false);
        store.setPlaySoundOnStop(false);
        store.setCredentialStore(std::make_shared<LibsecretCredentialStore>());
        ASSERT_TRUE(store.setCredential("speechmaticsAPIKey", "sm-key"));
        store.setASRProvider(Provider::Speechmatics);
        const PresetIdentity verbatim = PresetIdentity::builtIn(PolishPreset::Verbatim);
        store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::ControlSpace).rawString(), verbatim);
        store.setTriggerStyle(HotKeyTriggerStyle::SingleTap, verbatim);
        for (PolishPreset p : {PolishPreset::Minimal, PolishPreset::MinimalTranslate})
            store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::Disabled).rawString(), PresetIdentity::builtIn(p));
        ASSERT_TRUE(tray.start()) << "another tray owns the watcher name";

        environment = QProcessEnvironment::systemEnvironment();
        // Under Xwayland, as the program runs on a Wayland desktop (as a Wayland client its X11 paste
        // reaches nothing).
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HF_ENDPOINT", "http://127.0.0.1:9");
        environment.insert("TALVARON_ENDPOINT_SPEECHMATICS", QStringLiteral("ws://127.0.0.1:%1").arg(peer.port()));
        accessibility.start();
    }
    void TearDown() override { PreferencesStore::shared().setCredential("speechmaticsAPIKey", QString()); }

    // The entry in the front with keyboard focus, and the program started beside it.
    void startAppBeside(GtkEntryTarget& entry, const char* displayClass) {
        ASSERT_TRUE(entry.waitReady()) << entry.output().toStdString();
        ASSERT_EQ(entry.displayClass().toStdString(), displayClass);
        // The session's keyboard (Mutter focuses windows only once there is one) and the test's keys.
        ASSERT_TRUE(keyboard.openAnsweringTheDialog(60000)) << keyboard.error().toStdString();
        ASSERT_TRUE(entry.waitActive()) << "the compositor gave the entry no focus";
        ASSERT_TRUE(startApp()) << app->log().toStdString();
        ASSERT_TRUE(entry.present());
        ASSERT_TRUE(entry.waitActive());
    }

    // Up once its tray item is there and its model is ready (the tooltip says Ready only where
    // hot keys work).
    bool startApp() {
        app = std::make_unique<Child>(executableUnderTest(), environment);
        const bool shown = QTest::qWaitFor(
            [this] {
                for (const QString& item : tray.items())
                    if (tray.toolTip(item).value_or(QString()).startsWith(QLatin1String("Talvaron"))) appItem = item;
                return !appItem.isEmpty();
            },
            15000);
        return shown && app->waitFor("Model ready", 30000);
    }
    bool waitForToolTip(const QString& prefix, int timeoutMs) {
        return QTest::qWaitFor([&] { return tray.toolTip(appItem).value_or(QString()).startsWith(prefix); }, timeoutMs);
    }

    // One press of the Verbatim style's trigger, as the desktop delivers it.
    void pressHotKey() {
        if (kwin) {
            keyboard.chord({EvdevKey::LeftCtrl, EvdevKey::Space}, 120);
        } else {
            const VerbRun run = runVerb(executableUnderTest(), kVerbatimVerb.split(QLatin1Char(' ')), environment);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        }
    }

    // A dictation from press to the text read back out of the entry; on GNOME the portal's dialog
    // that the program's first dictation brings up is answered while it records, as a person would.
    void dictateInto(GtkEntryTarget& entry, const QString& expected, bool dialogExpected) {
        pressHotKey();
        ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
        if (dialogExpected) {
            AtSpiDesktop desktop;
            ASSERT_TRUE(desktop.answerRemoteDesktopDialog(10000))
                << "controls on the desktop: " << desktop.actionableNames().join(", ").toStdString() << '\n'
                << app->log().toStdString();
            ASSERT_TRUE(entry.waitActive()) << "the entry did not get the focus back from the dialog";
        }
        QTest::qWait(500);
        pressHotKey();
        expectEntryText(entry, expected);
        EXPECT_TRUE(waitForToolTip("Talvaron: Ready", 5000)) << app->log().toStdString();
    }

    void expectEntryText(GtkEntryTarget& entry, const QString& expected) {
        EXPECT_EQ(awaitEntryText(accessibility, entry.pid(), expected, 15000).value_or("(unreadable)").toStdString(),
                  expected.toStdString())
            << app->log().toStdString();
    }

    bool kwin = false;
    ScriptedWebSocketPeer peer{speechmaticsPlan({"hello", "world", "."}).script()};
    TrayHost tray;
    PortalKeyboard keyboard;
    atspi::AtSpiAccessibility accessibility{[]() -> std::optional<qint64> { return std::nullopt; }};
    QProcessEnvironment environment;
    std::unique_ptr<Child> app;
    // Our tray item: KDE's portal adds one of its own while a remote-desktop session is open (the
    // test's own keyboard is one).
    QString appItem;
};

// The road every Wayland desktop has today: an X11 entry under Xwayland takes our X11 paste (the
// tray menu's snippet, which needs no hot key).
TEST_F(WaylandEndToEnd, SnippetPastesIntoAnXwaylandEntry) {
    GtkEntryTarget entry(/*xwayland=*/true);
    ASSERT_NO_FATAL_FAILURE(startAppBeside(entry, "GdkX11Display"));
    ASSERT_TRUE(tray.click(appItem, {"Snippets", "Greeting"}));
    expectEntryText(entry, QStringLiteral("Kind regards"));
}

// A Wayland-native entry: the strokes go through the RemoteDesktop portal, and on KWin the hot key
// fires only through the global shortcuts portal (X11 grabs never see keys meant for a Wayland
// window), which makes this the proof of the portal's hot-key path.
// On KWin the program writes the Wayland selection: the first dictation finds it empty, the second
// finds the user's password on it, which comes back whole, marked as a password.
TEST_F(WaylandEndToEnd, DictationPastesIntoTheNativeEntry) {
    GtkEntryTarget entry;
    ASSERT_NO_FATAL_FAILURE(startAppBeside(entry, "GdkWaylandDisplay"));
    ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 5000)) << app->log().toStdString();
    std::unique_ptr<wayland::WaylandDataControl> user;
    const wayland::WaylandDataControl::Representations password{
        {QStringLiteral("text/plain;charset=utf-8"), "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), "secret"}};
    const auto clipboard = [&] {
        wayland::WaylandDataControl::Representations now;
        const auto selection = user->selection(2000);
        for (const QString& type : selection ? selection->types : QStringList())
            now.append({type, user->receive(selection->offer, type, 2000).value_or("<unanswered>")});
        return now;
    };
    if (kwin) {
        user = wayland::WaylandDataControl::connect();
        ASSERT_TRUE(user);
        ASSERT_TRUE(user->setSelection({}, 2000));
    }
    ASSERT_NO_FATAL_FAILURE(dictateInto(entry, QStringLiteral("hello world."), /*dialogExpected=*/!kwin));
    if (kwin) {
        EXPECT_TRUE(app->log().contains("clipboardBefore=(0 chars; types=)")) << app->log().toStdString();
        ASSERT_TRUE(user->setSelection(password, 2000));
    }
    // The session is kept: a second dictation asks nothing.
    dictateInto(entry, QStringLiteral("hello world.hello world."), /*dialogExpected=*/false);
    EXPECT_EQ(app->log().count("press: preset=builtin:verbatim"), 2) << app->log().toStdString();
    if (kwin) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard() == password; }, 5000)) << app->log().toStdString();
    }
}

}  // namespace
}  // namespace tv::test
