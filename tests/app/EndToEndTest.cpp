// The real program in the headless session: our tray, an accessible paste target with focus, the
// virtual microphone fed from the null sink, the fixture Whisper models in place and no hub.
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "config/Snippet.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperModelStore.h"
#include "shell/HotKeyBinding.h"

#include "app/EndToEndChild.h"
#include "support/AudioSession.h"
#include "support/CloudSpeechHarness.h"
#include "support/LoopbackHttpServer.h"
#include "support/Fixtures.h"
#include "support/OutputLines.h"
#include "support/SessionGuard.h"
#include "support/TrayHost.h"
#include "support/X11Server.h"
#include "support/TreePaths.h"
#include "support/X11Focus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cmath>

namespace tv::test {
namespace {

// Sends key events through the XTest extension on an X connection of its own, so the program sees
// them as it would a real keyboard, key grabs included. It also asks the server two things the
// tests need: whether Esc is free to grab, and whether a window of the program is showing.
class Keyboard {
public:
    // The fixture holds this object as a member, so the connection is opened before SetUp runs its
    // session check and may be null. The destructor allows for that; the other methods need an
    // open display.
    Keyboard() : display_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    // One whole tap. The modifier goes down before the key and comes up after it, so the server
    // sees the chord for as long as the key is down.
    void stroke(KeySym key, std::optional<KeySym> modifier = std::nullopt) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        // X keycodes start at 8, so 0 can stand for "no modifier" in the two tests below.
        const KeyCode mod = modifier ? XKeysymToKeycode(display_, *modifier) : 0;
        if (mod) XTestFakeKeyEvent(display_, mod, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (mod) XTestFakeKeyEvent(display_, mod, False, CurrentTime);
        // Xlib buffers requests; the sync sends them and returns once the server has handled them,
        // so the 50 ms that follow count from the real key events. The wait runs this process's
        // event loop instead of blocking it.
        XSync(display_, False);
        QTest::qWait(50);
    }
    // As a person types: the modifier first, the key let go after `ms`, then the modifier.
    void hold(KeySym key, std::optional<KeySym> modifier, int ms) {
        press(key, modifier);
        // Press has synced by now, so the time runs from the moment the server took the key down.
        // A short `ms` such as 5 is a quick tap, 150 an ordinary one.
        QTest::qWait(ms);
        release(key, modifier);
    }
    // Leaves the keys down on the server. Each call needs a release with the same arguments, or
    // the key stays logically held for whatever runs next.
    void press(KeySym key, std::optional<KeySym> modifier = std::nullopt) {
        if (modifier) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *modifier), True, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        XSync(display_, False);
    }
    void release(KeySym key, std::optional<KeySym> modifier = std::nullopt) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
        if (modifier) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *modifier), False, CurrentTime);
        XSync(display_, False);
    }
    // Whether a client may grab Esc now: no other client holds it.
    bool escGrabbable() {
        // Finds out by trying: it grabs Esc on the root window and watches for the error the
        // server sends when another client already has that combination.
        const Window root = DefaultRootWindow(display_);
        const KeyCode esc = XKeysymToKeycode(display_, XK_Escape);
        failed_ = false;
        // Xlib's default handler ends the process on a protocol error, so a refused grab has to be
        // caught here. The handler is a plain function pointer and the lambda cannot capture,
        // hence the static flag.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            failed_ = true;
            return 0;
        });
        XGrabKey(display_, esc, 0, root, True, GrabModeAsync, GrabModeAsync);
        // Errors arrive asynchronously. Without this sync `failed_` could be read before the
        // server has answered the grab.
        XSync(display_, False);
        // A grab that worked is given back at once; otherwise this probe would itself keep the
        // program from taking Esc in its next recording.
        if (!failed_) XUngrabKey(display_, esc, 0, root);
        // Makes the release take effect and brings in any late error while our handler is still
        // installed.
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !failed_;
    }
    // A mapped top-level window of the program with this WM_CLASS instance.
    bool hasViewableWindow(const char* instance) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        bool found = false;
        // Looks at the direct children of the root only, so a window that a window manager has put
        // inside a frame is not found.
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return false;
        for (unsigned i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(display_, children[i], &hint)) {
                XWindowAttributes attributes{};
                XGetWindowAttributes(display_, children[i], &attributes);
                // Existing is not enough: the window must be mapped along with its ancestors, so
                // one that is hidden but kept alive counts as gone.
                found = hint.res_name && std::strcmp(hint.res_name, instance) == 0 &&
                        attributes.map_state == IsViewable;
                // Xlib allocates both strings and leaves them to the caller, so they are freed
                // after the comparison, match or not.
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (children) XFree(children);
        return found;
    }

private:
    Display* display_;
    static inline bool failed_ = false;
};

// Prepares everything around the program but does not start it: settings, models, tray, then a
// focused paste target with a known clipboard. Each test adds its own settings and then calls
// startApp.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        TV_REQUIRE_FIXTURE(tiny, "for-tests-ggml-tiny.bin");
        TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
        TV_REQUIRE_FIXTURE(speech, "jfk.wav");
        // The fixture path is a local name in SetUp; the member carries it to the test body.
        jfk = speech;

        // The settings and data of this run: the test binary's own private folders.
        PreferencesStore& store = PreferencesStore::shared();
        store.setOnboardingCompleted(true);
        store.setPlaySoundOnStart(false);
        store.setPlaySoundOnStop(false);
        // This is the chord the tests strike as Control_L plus space. The two Minimal presets are
        // unbound next, so they cannot answer a key; a test that wants one binds it again.
        store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::ControlSpace).rawString(),
                            PresetIdentity::builtIn(PolishPreset::Verbatim));
        for (PolishPreset p : {PolishPreset::Minimal, PolishPreset::MinimalTranslate})
            store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::Disabled).rawString(), PresetIdentity::builtIn(p));
        // The title is what the tray menu shows and the body is what gets pasted, so the last step
        // of the first test uses both.
        store.setSnippets({Snippet::make(QStringLiteral("Greeting"), QStringLiteral("Kind regards"))});
        ASSERT_TRUE(installTinyWhisperModel(tiny, vad));

        // The tray has to be up before the program starts, as the program's item registers with
        // it.
        ASSERT_TRUE(tray.start()) << "another tray owns the watcher name";

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The target must be an X11 window, since its id is used below for X focus and root
        // properties. The next variable switches Qt's accessibility on even when no assistive tool
        // has asked for it.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        target = std::make_unique<Child>(tv::test::buildTreePath(TALVARON_PASTE_TARGET), environment);
        // The target prints "ready " and its window id once it is up; `take` hands back what
        // follows the prefix.
        const auto window = target->take("ready ", tv::test::kProcessStartMs);
        ASSERT_TRUE(window);
        ASSERT_TRUE(target->command("setclip", "ok"));
        // Taken after setclip, so it is the target's own view of a known clipboard. Later checks
        // compare against this text.
        clipboardBefore = target->command("dump", "dump ").value_or("none");
        focus(window->toULong());

        environment_ = environment;
        // Points model requests at a local address, so none leaves the machine. It is added after
        // the target has started and so reaches the program only.
        environment_.insert("HF_ENDPOINT", "http://127.0.0.1:9");
    }

    // Works on a copy of the stored environment: `extra` overrides or adds variables for this
    // start alone, and a second start begins from the same base.
    void startApp(const QList<std::pair<QString, QString>>& extra = {}) {
        QProcessEnvironment environment = environment_;
        for (const auto& [name, value] : extra) environment.insert(name, value);
        app = std::make_unique<Child>(executableUnderTest(), environment);
    }

    void focus(Window window) {
        ASSERT_TRUE(focusWhenViewable(keyboard.display(), window)) << "the target's window did not take the focus";
        // These root properties are normally kept by a window manager. Here they are written by
        // hand to name the target as both the active window and the whole stacking list.
        X11Server server;
        server.setRoot("_NET_ACTIVE_WINDOW", {uint32_t(window)});
        server.setRoot("_NET_CLIENT_LIST_STACKING", {uint32_t(window)});
    }

    QString itemService() {
        (void)QTest::qWaitFor([this] { return !tray.items().isEmpty(); }, 10000);
        // After a restart, items of earlier starts may still be listed, so the newest is taken.
        // The wait above ends as soon as there is any item; a test that restarts the program must
        // first wait for the new one.
        return tray.items().isEmpty() ? QString() : tray.items().last();  // the latest start's
    }
    bool waitForToolTip(const QString& prefix, int timeoutMs) {
        // Looked up once, before polling, so the whole wait watches the same item. A tooltip that
        // cannot be read counts as empty text and matches no real prefix.
        const QString item = itemService();
        return QTest::qWaitFor([&] { return tray.toolTip(item).value_or(QString()).startsWith(prefix); }, timeoutMs);
    }
    // The user's clipboard comes back once the paste is done, as the target reads it.
    void expectClipboardPutBack() {
        // Kept outside the lambda so that a failure prints the last answer seen. The target is
        // asked again on each poll, and no answer counts as not yet restored.
        std::optional<QString> now;
        (void)QTest::qWaitFor(
            [&] {
                now = target->command("dump", "dump ");
                return now == clipboardBefore;
            },
            5000);
        EXPECT_EQ(now.value_or("(no answer)"), clipboardBefore);
    }
    QStringList wavs() const {
        // Sorted by time with the newest first, so `first()` is the latest recording. A folder
        // that does not exist yet gives an empty list.
        return QDir(DataLocation::rootDirectory() + "/audio").entryList({"*.wav"}, QDir::Files, QDir::Time);
    }

    QString jfk;
    // Members are destroyed in reverse order, so the program goes before its paste target, and
    // both before the tray.
    TrayHost tray;
    Keyboard keyboard;
    std::unique_ptr<Child> target;
    std::unique_ptr<Child> app;
    QString clipboardBefore;
    QProcessEnvironment environment_;
};

// One run of the program goes through all steps in order, each starting from the ready state the
// last one left. The tiny model's result is dropped by the hallucination filter, so step b checks
// the recording and that nothing is pasted, not a text.
TEST_F(EndToEnd, HotKeyToArchiveEscAndSnippet) {
    startApp();
    // a. The item registers and reaches ready.
    ASSERT_FALSE(itemService().isEmpty()) << app->log().toStdString();
    ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 30000)) << app->log().toStdString();

    // b. A dictation of the fixture speech through the virtual microphone.
    keyboard.stroke(XK_space, XK_Control_L);
    ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([this] { return keyboard.hasViewableWindow("talvaron"); }, 2000));
    // The clip plays in real time and must have ended before the second stroke stops the
    // recording, or the length check below would see a cut recording.
    ASSERT_TRUE(runTool("paplay", {"--device=" + testSink(), jfk}, 30000));
    keyboard.stroke(XK_space, XK_Control_L);
    ASSERT_TRUE(app->waitFor("Dropping Whisper hallucination", 120000)) << app->log().toStdString();
    EXPECT_TRUE(app->log().contains("press: preset=builtin:verbatim"));
    EXPECT_FALSE(app->log().contains("phase:transcribed"));
    EXPECT_TRUE(waitForToolTip("Talvaron: Ready", 3000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !keyboard.hasViewableWindow("talvaron"); }, 3000));
    // Esc is needed only during a recording, so the program must have given up its grab by now.
    // Step c checks the same after a cancel.
    EXPECT_TRUE(keyboard.escGrabbable());
    ASSERT_EQ(wavs().size(), 1);
    const auto wav = WavAudio::readMono16k(DataLocation::rootDirectory() + "/audio/" + wavs().first(), nullptr);
    ASSERT_TRUE(wav);
    // At 16000 samples a second, ten seconds means at least 160000 samples.
    EXPECT_GE(double(wav->size()) / 16000.0, 10.0);
    double energy = 0;
    for (float s : *wav) energy += double(s) * s;
    // Root mean square of the samples, to tell speech from a silent microphone: silence gives 0, a
    // steady level of 0.01 gives 0.01 and passes. The `max` avoids dividing by zero for an empty
    // recording.
    EXPECT_GT(std::sqrt(energy / std::max<size_t>(1, wav->size())), 0.005);
    EXPECT_TRUE(target->text().isEmpty());
    EXPECT_EQ(target->command("dump", "dump "), clipboardBefore);

    // c. Ended by Esc.
    keyboard.stroke(XK_space, XK_Control_L);
    ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000));
    QTest::qWait(300);
    keyboard.stroke(XK_Escape);
    ASSERT_TRUE(app->waitFor("Recording cancelled by ESC", 3000)) << app->log().toStdString();
    EXPECT_TRUE(waitForToolTip("Talvaron: Ready", 3000));
    EXPECT_TRUE(keyboard.escGrabbable());

    // d. The snippet from the tray menu.
    ASSERT_TRUE(tray.click(itemService(), {"Snippets", "Greeting"}));
    // The target starts empty and is compared as a whole, so this also proves that neither
    // dictation before it pasted anything.
    EXPECT_TRUE(QTest::qWaitFor([this] { return target->text() == "Kind regards"; }, 5000)) << target->text().toStdString();
    expectClipboardPutBack();
    // What the user pastes must not end up in the log.
    EXPECT_FALSE(app->log().contains("Kind regards"));
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// A known text from the speech service's scripted peer is pasted as it came (Verbatim), and a
// Minimal dictation pastes the chat-completions peer's reply; both reach history.json.
TEST_F(EndToEnd, KnownTextFromTheSpeechServiceAndTheLLM) {
    PreferencesStore& store = PreferencesStore::shared();
    // The program is a separate process, so the key goes into the desktop's secret service, where
    // both can reach it. The store must be set before the key is written.
    store.setCredentialStore(std::make_shared<LibsecretCredentialStore>());
    ASSERT_TRUE(store.setCredential("speechmaticsAPIKey", "sm-key"));
    store.setASRProvider(Provider::Speechmatics);
    // Replaces the Disabled binding from SetUp, so this run has two hot keys: Ctrl+Space for
    // Verbatim and Alt+Space for Minimal.
    store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::OptionSpace).rawString(),
                        PresetIdentity::builtIn(PolishPreset::Minimal));

    // The words come from the script and not from the audio, so what the microphone records does
    // not matter. "hello", "world" and "." are joined to "hello world.", with no space before the
    // full stop.
    ScriptedWebSocketPeer peer(speechmaticsPlan({"hello", "world", "."}).script());

    LoopbackHttpServer llm;
    llm.setReply("/v1/chat/completions",
                 ScriptedHttpReply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"Hello, world!"}}]})"));
    const OpenAICompatEndpoint endpoint = OpenAICompatEndpoint::make("Loopback", llm.baseUrl() + "/v1", "k", "m");
    ASSERT_TRUE(store.setOpenAICompatEndpoints({endpoint}));
    store.setActiveOpenAICompatEndpointID(endpoint.id);
    store.setLLMProvider(Provider::OpenAICompat);

    // Both peers have to be listening before this start: their ports are known only at run time
    // and reach the program through its environment and its settings.
    startApp({{"TALVARON_ENDPOINT_SPEECHMATICS", QStringLiteral("ws://127.0.0.1:%1").arg(peer.port())}});
    ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 30000)) << app->log().toStdString();

    keyboard.stroke(XK_space, XK_Control_L);
    ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
    QTest::qWait(500);
    keyboard.stroke(XK_space, XK_Control_L);
    EXPECT_TRUE(QTest::qWaitFor([this] { return target->text() == "hello world."; }, 10000))
        << target->text().toStdString() << app->log().toStdString();
    ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 5000));

    keyboard.stroke(XK_space, XK_Alt_L);
    ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
    QTest::qWait(500);
    keyboard.stroke(XK_space, XK_Alt_L);
    // The target keeps its text, so the second paste is appended: "hello world." and then the
    // model's "Hello, world!".
    EXPECT_TRUE(QTest::qWaitFor([this] { return target->text() == "hello world.Hello, world!"; }, 15000))
        << target->text().toStdString() << app->log().toStdString();
    // Two dictations but one request: Verbatim never asks the language model. The request carries
    // the transcript, so the reply was made for this dictation.
    ASSERT_EQ(llm.requests().size(), 1);
    EXPECT_TRUE(llm.requests().first().body.contains("hello world."));

    expectClipboardPutBack();
    // The entry is written once the paste job has finished.
    QByteArray saved;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile history(DataLocation::rootDirectory() + "/history.json");
            saved = history.open(QIODevice::ReadOnly) ? history.readAll() : QByteArray();
            // The quotes are part of the match, so the text must be a complete JSON string and not
            // a piece of a longer one. A file that cannot be opened yet reads as empty and is
            // tried again.
            return saved.contains("\"Hello, world!\"");
        },
        5000));
    EXPECT_TRUE(saved.contains("\"hello world.\""));
    EXPECT_TRUE(saved.contains("\"Hello, world!\""));
    EXPECT_FALSE(app->log().contains("hello world"));
    store.setCredential("speechmaticsAPIKey", QString());
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// The text of a dictation that is ready while its hot key is still down lands in the target: a
// chord's press takes the whole keyboard for as long as its key is held, our paste included. The
// speech service answers at once; each binding gets a start of its own.
TEST_F(EndToEnd, TextLandsWhileTheHotKeyIsStillHeld) {
    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(std::make_shared<LibsecretCredentialStore>());
    ASSERT_TRUE(store.setCredential("speechmaticsAPIKey", "sm-key"));
    store.setASRProvider(Provider::Speechmatics);
    ScriptedWebSocketPeer peer(speechmaticsPlan({"hi", "."}).script());

    struct Case {
        const char* what;
        HotKeyPreset key;
        HotKeyTriggerStyle style;
        std::vector<int> stopHoldMs;  // one dictation each; for Hold, how long the key is held
    };
    const Case cases[] = {
        {"Ctrl+Space, stop held 150 ms, then tapped 5 ms", HotKeyPreset::ControlSpace, HotKeyTriggerStyle::SingleTap,
         {150, 5}},
        {"right Alt tapped, 150 ms and 5 ms", HotKeyPreset::RightOption, HotKeyTriggerStyle::SingleTap, {150, 5}},
        {"right Alt held", HotKeyPreset::RightOption, HotKeyTriggerStyle::Hold, {600}},
    };
    const PresetIdentity verbatim = PresetIdentity::builtIn(PolishPreset::Verbatim);
    // The target outlives every restart of the program, so its text grows over all cases. Five
    // dictations in total, each adding "hi.", end with that text five times over.
    QString expected;
    qsizetype starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.setHotKeyText(HotKeyBinding::preset(c.key).rawString(), verbatim);
        store.setTriggerStyle(c.style, verbatim);
        // Ends the old program first. Assigning in startApp alone would create the new one before
        // destroying the old, and the two would overlap.
        app.reset();
        startApp({{"TALVARON_ENDPOINT_SPEECHMATICS", QStringLiteral("ws://127.0.0.1:%1").arg(peer.port())}});
        ++starts;
        // itemService is content with any item, including one left from the previous start.
        // Waiting for as many items as there have been starts makes sure the last one belongs to
        // this program.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray.items().size() >= starts; }, 10000)) << app->log().toStdString();
        ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 30000)) << app->log().toStdString();
        const bool chord = c.key == HotKeyPreset::ControlSpace;
        // Right Alt is a hot key by itself, so it is sent as the key with no modifier.
        const KeySym key = chord ? XK_space : XK_Alt_R;
        const std::optional<KeySym> modifier = chord ? std::optional<KeySym>(XK_Control_L) : std::nullopt;
        for (int stopMs : c.stopHoldMs) {
            if (c.style == HotKeyTriggerStyle::Hold) {
                // With Hold the key stays down for the whole recording and its release ends it, so
                // the tooltip is checked between press and release.
                keyboard.press(key, modifier);
                ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
                QTest::qWait(stopMs);
                keyboard.release(key, modifier);
            } else {
                keyboard.hold(key, modifier, 120);
                ASSERT_TRUE(waitForToolTip("Talvaron: Recording...", 3000)) << app->log().toStdString();
                QTest::qWait(500);
                // The second press stops the recording. Held for 150 ms, the key can still be down
                // when the text is ready; let go after 5 ms, it is probably up by then.
                keyboard.hold(key, modifier, stopMs);
            }
            expected += "hi.";
            EXPECT_TRUE(QTest::qWaitFor([&] { return target->text() == expected; }, 10000))
                << "after a stop held " << stopMs << " ms the target holds \"" << target->text().toStdString()
                << "\"\n" << app->log().toStdString();
            ASSERT_TRUE(waitForToolTip("Talvaron: Ready", 5000)) << app->log().toStdString();
            expected = target->text();  // a lost paste is reported once, not again by every later case
        }
    }
    store.setCredential("speechmaticsAPIKey", QString());
}

}  // namespace
}  // namespace tv::test
