// A first setup of the real program by a screen reader's means alone: every step is an action,
// a text or a selection on the accessibility bus, from this process; no key is pressed.
#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"

#include "app/EndToEndChild.h"
#include "support/AtSpiDriver.h"
#include "support/SessionGuard.h"
#include "support/TrayHost.h"

#include <QHash>
#include <QSet>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using Node = AtSpiDriver::Node;

class AccessibleSetup : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        PreferencesStore::shared().setOnboardingCompleted(true);
        ASSERT_TRUE(tray.start()) << "another tray owns the watcher name";
        ASSERT_TRUE(driver.connect());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("HF_ENDPOINT", "http://127.0.0.1:9");
    }

    // Starts the program and opens its Preferences window from the tray, as a panel reads the
    // entry out and clicks it.
    void openPreferences() {
        app = std::make_unique<Child>(executableUnderTest(), environment);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 15000)) << "no tray item";
        ASSERT_TRUE(tray.click(tray.items().last(), {QStringLiteral("Preferences...")}));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                application = driver.accessibility.applicationElement(app->pid(), 1000);
                const std::optional<Node> frame =
                    application ? driver.find(*application, "frame", "Talvaron Preferences") : std::nullopt;
                if (frame) window = frame->element;
                return frame.has_value();
            },
            15000))
            << "the Preferences window never came";
    }

    // Waits for the element of that role and name under the window, failing when it never comes.
    AccessibleElement await(const QString& role, const QString& name, int timeoutMs = 10000) {
        std::optional<Node> found;
        const bool came = QTest::qWaitFor([&] { return (found = driver.find(window, role, name)).has_value(); },
                                          timeoutMs);
        EXPECT_TRUE(came) << role.toStdString() << " \"" << name.toStdString() << "\" never came; the window has:\n"
                          << AtSpiDriver::dump(driver.tree(window)).toStdString();
        return found ? found->element : AccessibleElement{};
    }
    bool awaitState(const AccessibleElement& e, int state, bool present = true) {
        return QTest::qWaitFor([&] { return driver.states(e).contains(state) == present; }, 5000);
    }
    void openSection(const QString& title) {
        const AccessibleElement item = await("list item", title);
        ASSERT_TRUE(driver.doAction(item)) << title.toStdString();
        ASSERT_TRUE(awaitState(item, Selected)) << title.toStdString();
    }
    // Opens a menu button's menu and picks the entry.
    void pick(const AccessibleElement& button, const QString& entry) {
        ASSERT_TRUE(driver.doAction(button, "ShowMenu"));
        const AccessibleElement item = await("menu item", entry, 5000);
        ASSERT_TRUE(driver.doAction(item)) << entry.toStdString();
    }

    TrayHost tray;
    AtSpiDriver driver;
    QProcessEnvironment environment;
    std::unique_ptr<Child> app;
    std::optional<AccessibleElement> application;
    AccessibleElement window;
};

TEST_F(AccessibleSetup, AServiceWithItsKeyAStylesHotKeyAndAnEndpointByActionsAlone) {
    ASSERT_NO_FATAL_FAILURE(openPreferences());

    // A speech service with its key, made the active one.
    openSection("ASR Service");
    const AccessibleElement deepgram = await("push button", "Deepgram");
    ASSERT_TRUE(driver.doAction(deepgram, "Expand"));
    ASSERT_TRUE(awaitState(deepgram, Expanded));
    ASSERT_TRUE(driver.setText(await("password text", "API key"), "dg-a11y-4242"));
    const AccessibleElement radio = await("radio button", "Set Deepgram as active");
    ASSERT_TRUE(awaitState(radio, Enabled)) << "the key did not make the service selectable";
    ASSERT_TRUE(driver.doAction(radio));
    EXPECT_TRUE(awaitState(radio, Checked));

    // A style's hot key, from the picker's menu inside the opened row.
    openSection("LLM Style");
    const AccessibleElement minimal = await("push button", QStringLiteral("Minimal  \u00B7  LLM"));
    ASSERT_TRUE(driver.doAction(minimal, "Expand"));
    const AccessibleElement hotKey = await("button menu", "Hotkey");
    pick(hotKey, "Right Alt");
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.description(hotKey) == "Right Alt"; }, 5000));

    // An OpenAI-compatible endpoint: added from the menu, named, addressed and made active.
    openSection("LLM Service");
    pick(await("button menu", "Add provider"), "Custom");
    ASSERT_TRUE(driver.setText(await("text", "Name"), "Studio"));
    ASSERT_TRUE(driver.setText(await("text", "Base URL"), "http://127.0.0.1:9/v1"));
    const AccessibleElement endpoint = await("radio button", "Set Studio as active");
    ASSERT_TRUE(awaitState(endpoint, Enabled));
    ASSERT_TRUE(driver.doAction(endpoint));
    EXPECT_TRUE(awaitState(endpoint, Checked));

    // What the program stored, read back from its settings file and the keyring.
    const auto settings = openSettingsDomain();
    EXPECT_EQ(settings->value("asrProvider").toString(), "deepgram");
    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(std::make_shared<LibsecretCredentialStore>());
    EXPECT_EQ(store.credential("deepgramAPIKey"), "dg-a11y-4242");
    EXPECT_FALSE(settings->value("activeOpenAICompatEndpointID").toString().isEmpty());
    EXPECT_TRUE(settings->value("openAICompatEndpoints").toString().contains("http://127.0.0.1:9/v1"));
}

// Every section as a screen reader meets it, over a snippet, a few words and rules and an app
// profile, with the Shape style and a snippet opened and the recorder dialog shown: one window
// frame and no other, and every shown control of a kind a person operates named.
TEST_F(AccessibleSetup, EverySectionHasOneFrameAndOnlyNamedControls) {
    PreferencesStore& store = PreferencesStore::shared();
    ASSERT_TRUE(store.setSnippets({Snippet::make("Signature", "Best regards")}));
    ASSERT_TRUE(store.setAppProfiles({AppProfile::make("org.example.TextEditor.desktop", "Text Editor",
                                                       PresetIdentity::builtIn(PolishPreset::Minimal).storageKey())}));
    ASSERT_FALSE(Vocabulary().setEntries({"Talvaron", "Kubernetes", "PostgreSQL"}));
    ASSERT_FALSE(SmartCorrections().setRules({{"teh", "the"}}));
    ASSERT_FALSE(WordReplacements().setRules({{"gonna", "going to", false, false, false}}));
    ASSERT_NO_FATAL_FAILURE(openPreferences());

    const QSet<QString> operated{"push button", "radio button", "check box", "combo box", "button menu", "text",
                                 "password text", "spin button", "toggle button", "slider", "list"};
    // The frames under `root`, and its shown operated controls without a name.
    const auto read = [&](const AccessibleElement& root, int& frames, QStringList& faults) {
        frames = 0;
        for (const Node& n : driver.tree(root)) {
            if (n.role == "frame") ++frames;
            // Hidden ones (a download button before there is an update) are not read out.
            if (operated.contains(n.role) && n.name.trimmed().isEmpty() && driver.states(n.element).contains(Visible))
                faults << n.role + " without a name";
        }
    };
    // Rows a section opens before it is read, and what says they are open: parts made only then
    // are read too.
    const QHash<QString, std::function<void()>> open{
        {"LLM Style",
         [&] {
             const AccessibleElement shape = await("push button", QStringLiteral("Shape  \u00B7  LLM"));
             ASSERT_TRUE(driver.doAction(shape, "Expand"));
             await("check box", "Skip LLM for short dictations");
         }},
        {"Snippets",
         [&] {
             ASSERT_TRUE(driver.doAction(await("push button", "Signature"), "Expand"));
             await("text", "Name");
         }},
        {"Dictionary", [&] { await("push button", "Delete PostgreSQL"); }},
        {"Smart Routing", [&] { await("push button", "Remove Text Editor profile"); }},
    };
    // The Shape style's recorder dialog, from the open row's hot-key menu: a dialog, no frame.
    const auto recorder = [&] {
        pick(await("button menu", "Hotkey"), QStringLiteral("Custom\u2026"));
        std::optional<Node> dialog;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = driver.find(*application, "dialog", "Set Custom Hotkey")).has_value(); }, 10000))
            << AtSpiDriver::dump(driver.tree(*application)).toStdString();
        int frames = 0;
        QStringList faults;
        read(*application, frames, faults);
        EXPECT_EQ(frames, 1) << AtSpiDriver::dump(driver.tree(*application)).toStdString();
        EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString();
        const std::optional<Node> cancel = driver.find(dialog->element, "push button", "Cancel");
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(driver.doAction(cancel->element));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !driver.find(*application, "dialog", "Set Custom Hotkey"); }, 10000));
    };
    QStringList sections;
    for (const Node& n : driver.tree(window))
        if (n.role == "list item") sections << n.name;
    ASSERT_EQ(sections.size(), 17);
    for (const QString& section : sections) {
        SCOPED_TRACE(section.toStdString());
        openSection(section);
        // The pane's own heading says it is in place.
        await("heading", section == "LLM Style" ? QStringLiteral("LLM Style") : section);
        if (open.contains(section)) {
            ASSERT_NO_FATAL_FAILURE(open.value(section)());
        }
        int frames = 0;
        QStringList faults;
        read(window, frames, faults);
        EXPECT_EQ(frames, 1) << AtSpiDriver::dump(driver.tree(window)).toStdString();
        EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString();
        if (section == "LLM Style") {
            ASSERT_NO_FATAL_FAILURE(recorder());
        }
    }
}

}  // namespace
}  // namespace tv::test
