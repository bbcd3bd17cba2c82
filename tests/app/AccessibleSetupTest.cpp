// A first setup of the real program by a screen reader's means alone: every step is an action,
// a text or a selection on the accessibility bus, from this process; no key is pressed.
#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"
#include "platform/secret/LibsecretCredentialStore.h"

#include "app/EndToEndChild.h"
#include "support/AtSpiDriver.h"
#include "support/SessionGuard.h"
#include "support/TrayHost.h"

#include <QSet>
#include <QTest>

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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.insert("HF_ENDPOINT", "http://127.0.0.1:9");
        app = std::make_unique<Child>(executableUnderTest(), environment);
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
    std::unique_ptr<Child> app;
    AccessibleElement window;
};

TEST_F(AccessibleSetup, AServiceWithItsKeyAStylesHotKeyAndAnEndpointByActionsAlone) {
    // The tray's Preferences entry, as a panel reads it out and clicks it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 15000)) << "no tray item";
    ASSERT_TRUE(tray.click(tray.items().last(), {QStringLiteral("Preferences...")}));
    std::optional<AccessibleElement> application;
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

// Every section as a screen reader meets it: one window frame and no other, and every shown
// control of a kind a person operates named.
TEST_F(AccessibleSetup, EverySectionHasOneFrameAndOnlyNamedControls) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 15000)) << "no tray item";
    ASSERT_TRUE(tray.click(tray.items().last(), {QStringLiteral("Preferences...")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto application = driver.accessibility.applicationElement(app->pid(), 1000);
            const auto frame = application ? driver.find(*application, "frame", "Talvaron Preferences") : std::nullopt;
            if (frame) window = frame->element;
            return frame.has_value();
        },
        15000));
    const QSet<QString> operated{"push button", "radio button", "check box", "combo box", "button menu", "text",
                                 "password text", "spin button", "toggle button", "slider", "list"};
    QStringList sections;
    for (const Node& n : driver.tree(window))
        if (n.role == "list item") sections << n.name;
    ASSERT_EQ(sections.size(), 17);
    for (const QString& section : sections) {
        SCOPED_TRACE(section.toStdString());
        openSection(section);
        // The pane's own heading says it is in place.
        await("heading", section == "LLM Style" ? QStringLiteral("LLM Style") : section);
        QStringList faults;
        int frames = 0;
        for (const Node& n : driver.tree(window)) {
            if (n.role == "frame") ++frames;
            // Hidden ones (a download button before there is an update) are not read out.
            if (operated.contains(n.role) && n.name.trimmed().isEmpty() && driver.states(n.element).contains(Visible))
                faults << n.role + " without a name";
        }
        EXPECT_EQ(frames, 1);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(", ").toStdString();
    }
}

}  // namespace
}  // namespace tv::test
