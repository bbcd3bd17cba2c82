/*
 * Runs the settings window as a separate process and reads and operates it over the accessibility
 * bus, so the checks see what a screen reader would get and not Qt's own objects. The fixture
 * starts the target, waits for its ready line and only then connects the driver. Commands that
 * change the shown section go through the target's input and are answered with "ok"; roles, names,
 * states and actions go over the bus. The bus can lag behind the window, so tests poll for an
 * element before they read it.
 */
#include "platform/atspi/AtSpiAccessibility.h"

#include "settings/WindowTestSupport.h"
#include "support/AtSpiDriver.h"
#include "support/TreePaths.h"

#include <QProcess>

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::AtSpiDriver;
using Node = AtSpiDriver::Node;
using namespace test;  // the state numbers

// Reads the settings window of the target process over AT-SPI, as a screen reader would.
class AccessibleTreeTest : public testing::Test {
protected:
    // The steps build on each other, and an assertion that fails here keeps the test body from
    // running against a target that is not up.
    void SetUp() override {
        TV_REQUIRE_SESSION();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt otherwise turns its bridge on only when the desktop reports that assistive technology
        // is in use.
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        target.setProcessEnvironment(env);
        // The target's output is read as a protocol, so its messages on the error channel are
        // passed through to the test's own and kept out of the answers.
        target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        target.start(tv::test::buildTreePath(TALVARON_SETTINGS_WINDOW_TARGET), {});
        ASSERT_TRUE(target.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.canReadLine(); }, 10000));
        // Reading the line also takes it out of the pipe, so the next line that ask() finds is the
        // answer to its own command.
        ASSERT_TRUE(target.readLine().startsWith("ready "));
        ASSERT_TRUE(driver.connect());
    }
    void TearDown() override {
        // The end of its input is the target's signal to finish. One that has not done so after 3
        // s is killed, so that it does not linger into the next test.
        target.closeWriteChannel();
        if (!target.waitForFinished(3000)) target.kill();
    }

    QList<Node> tree(const AccessibleElement& root) { return driver.tree(root); }
    // Sends the target one command and waits for its "ok".
    void ask(const QByteArray& line) {
        // One command, one answer: the "ok" is read before the next command goes out, or later
        // answers would be matched to the wrong question. It does not promise that the bus already
        // shows the change, so callers still wait for an element.
        target.write(line + '\n');
        ASSERT_TRUE(QTest::qWaitFor([&] { return target.canReadLine(); }, 5000)) << line.constData();
        EXPECT_EQ(target.readLine().trimmed(), "ok") << line.constData();
    }
    QString text(const AccessibleElement& e) { return driver.text(e); }
    // The element of that role and name, failing the test when none comes.
    AccessibleElement element(const AccessibleElement& app, const QString& role, const QString& name) {
        std::optional<Node> n;
        // The result is assigned inside the condition, so the node that ended the wait is the one
        // returned. After a timeout the caller gets an empty element and goes on, with the failure
        // already recorded.
        const bool came = QTest::qWaitFor([&] { return (n = driver.find(app, role, name)).has_value(); }, 10000);
        EXPECT_TRUE(came) << role.toStdString() << " " << name.toStdString();
        return n ? n->element : AccessibleElement{};
    }
    // The application can be on the bus before its controls are, so this waits for a radio button
    // deep in the first pane. The process id picks the target out from other programs on the same
    // bus.
    std::optional<AccessibleElement> appWithWindow() {
        std::optional<AccessibleElement> app;
        const bool up = QTest::qWaitFor(
            [&] {
                app = accessibility.applicationElement(target.processId(), 1000);
                return app && driver.find(*app, "radio button", "Set Deepgram as active").has_value();
            },
            10000);
        return up ? app : std::nullopt;
    }

    QProcess target;
    AtSpiDriver driver;
    // Refers to a member of the driver, which therefore has to stay declared above it.
    atspi::AtSpiAccessibility& accessibility = driver.accessibility;
};

TEST_F(AccessibleTreeTest, IconOnlyButtonsAreNamedAndTheSecretIsNotExposed) {
    std::optional<AccessibleElement> app;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            app = accessibility.applicationElement(target.processId(), 1000);
            return app && !accessibility.children(*app).isEmpty();
        },
        10000));
    QList<Node> nodes;
    // The bridge fills the tree in as the window's widgets come up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The whole tree is read again on each try, and the last reading is kept for the
            // checks below. The password field serves as the sign that the pane's inner controls
            // have arrived.
            nodes = tree(*app);
            return std::any_of(nodes.begin(), nodes.end(), [](const Node& n) { return n.role == "password text"; });
        },
        10000));

    QStringList buttonNames;
    for (const Node& n : nodes) {
        // Matches push buttons, radio buttons and menu buttons alike, since each of these roles
        // has the word in it.
        if (!n.role.contains("button")) continue;
        EXPECT_FALSE(n.name.isEmpty()) << n.element.path.toStdString();
        buttonNames << n.name;
    }
    for (const char* name : {"Show", "Delete Deepgram", "Hotkey"})
        EXPECT_TRUE(buttonNames.contains(name)) << name << " in " << buttonNames.join(", ").toStdString();

    int secrets = 0;
    for (const Node& n : nodes) {
        // Searched for in every node and not only in the password field, as another element's text
        // or name could repeat the key.
        EXPECT_FALSE(text(n.element).contains("4242")) << n.role.toStdString();
        EXPECT_FALSE(n.name.contains("4242"));
        if (n.role != "password text") continue;
        ++secrets;
        EXPECT_EQ(n.name, "API Key");
        // A value that cannot be read at all passes as well; what counts is that the digits never
        // come out.
        EXPECT_FALSE(accessibility.value(n.element).value_or(QString()).contains("4242"));
    }
    // Also keeps the loop from passing without having examined a password field.
    EXPECT_EQ(secrets, 1);
}

TEST_F(AccessibleTreeTest, EveryControlHasTheRoleNameAndStatesOfWhatItIs) {
    const std::optional<AccessibleElement> app = appWithWindow();
    ASSERT_TRUE(app) << "the window never showed its controls";
    struct Case {
        const char* role;
        const char* name;
        // A state listed in neither set is not checked, so a case names only what matters for its
        // control.
        QSet<int> has;
        QSet<int> hasNot;
        const char* description = nullptr;  // unset: not looked at
    };
    struct Section {
        const char* raw;  // shown first: the sample General pane
        std::vector<Case> cases;
    };
    const Section sections[] = {
        {"general",
         {
             {"frame", "Talvaron Preferences", {}, {}},
             {"heading", "General", {}, {}},
             {"heading", "Service", {}, {}},
             {"button menu", "Hotkey", {Enabled}, {}, "Right Super"},
             {"combo box", "Input", {Enabled, Collapsed}, {Expanded}},
             {"push button", "Deepgram", {Expandable, Collapsed}, {Expanded}},
             {"radio button", "Set Deepgram as active", {Enabled}, {Checked}},
             {"push button", "Delete Deepgram", {Enabled}, {}},
             {"push button", "Verbatim", {Expandable, Collapsed}, {}},
             // Switched on but not switchable: checked, and disabled.
             {"check box", "Enable Verbatim", {Checked}, {Enabled}},
         }},
        // Every row's buttons say whose they are.
        {"snippets",
         {
             {"push button", "Signature", {Expandable, Collapsed}, {Expanded}, "Best regards"},
             {"push button", "Delete Signature", {Enabled}, {}},
         }},
        {"dictionary",
         {
             {"push button", "Edit term0", {Enabled}, {}},
             {"push button", "Delete term0", {Enabled}, {}},
             {"push button", "Delete teh \u2192 the", {Enabled}, {}},
             {"push button", "Delete gonna \u2192 going to", {Enabled}, {}},
         }},
        {"smartRouting",
         {
             {"combo box", "Style for Text Editor", {Enabled}, {}},
             {"button menu", "LLM for Text Editor", {Enabled}, {}},
             {"push button", "Remove Text Editor profile", {Enabled}, {}},
         }},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.raw);
        // The general pane is up from the start and needs no command. The string_view makes this a
        // comparison of the text and not of two pointers.
        if (section.raw != std::string_view("general")) ask(QByteArray("show ") + section.raw);
        // The section's first control says it is shown.
        element(*app, section.cases.front().role, QString::fromUtf8(section.cases.front().name));
        // One reading serves all cases of the section, which is why its first control has to be
        // waited for beforehand.
        const QList<Node> nodes = tree(*app);
        for (const Case& c : section.cases) {
            SCOPED_TRACE(std::string(c.role) + " " + c.name);
            const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) {
                return n.role == c.role && n.name == QString::fromUtf8(c.name);
            });
            // Fatal, because the iterator is dereferenced next; the dump shows what the tree held
            // instead.
            ASSERT_NE(found, nodes.end()) << AtSpiDriver::dump(nodes).toStdString();
            const QSet<int> s = driver.states(found->element);
            for (int want : c.has) EXPECT_TRUE(s.contains(want)) << want;
            for (int unwanted : c.hasNot) EXPECT_FALSE(s.contains(unwanted)) << unwanted;
            if (c.description) {
                EXPECT_EQ(driver.description(found->element), QString::fromUtf8(c.description));
            }
        }
        // Cards, rows and chips are not windows: only the window itself is a frame.
        EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.role == "frame"; }), 1)
            << AtSpiDriver::dump(nodes).toStdString();
    }

    // A snippet's header holds its delete button alone: its labels and chevron are not read again.
    ask("show snippets");
    // The loop ended on another section, so the snippets were asked for again and their row has to
    // be waited for anew.
    const AccessibleElement snippet = element(*app, "push button", "Signature");
    QStringList parts;
    // The tree begins with the element it is asked for, so the row itself is the first of the two
    // entries.
    for (const Node& n : tree(snippet)) parts << n.role + ": " + n.name;
    EXPECT_EQ(parts, (QStringList{"push button: Signature", "push button: Delete Signature"}));
}

TEST_F(AccessibleTreeTest, RowsExpandRadiosPressAndMenusOpenThroughTheBusAlone) {
    const std::optional<AccessibleElement> app = appWithWindow();
    ASSERT_TRUE(app) << "the window never showed its controls";

    const AccessibleElement header = element(*app, "push button", "Deepgram");
    // The offered action follows the state: a closed row offers "Expand", an open one "Collapse".
    EXPECT_TRUE(driver.actions(header).contains("Expand"));
    ASSERT_TRUE(driver.doAction(header, "Expand"));
    // The target changes in its own time after the action is sent, so the state is polled and not
    // read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.states(header).contains(Expanded); }, 5000));
    // The label comes from the row's detail, so the content has really appeared and not just the
    // state.
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.find(*app, "label", "Model").has_value(); }, 5000));
    ASSERT_TRUE(driver.doAction(header, "Collapse"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.states(header).contains(Collapsed); }, 5000));

    const AccessibleElement radio = element(*app, "radio button", "Set Deepgram as active");
    // Takes the first action by position, so the test does not depend on what a radio button's
    // action is called.
    ASSERT_TRUE(driver.doAction(radio, driver.actions(radio).value(0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.states(radio).contains(Checked); }, 5000));
    // A disabled indicator does nothing, whatever is asked of it.
    const AccessibleElement check = element(*app, "check box", "Enable Verbatim");
    driver.doAction(check, driver.actions(check).value(0));
    // A change that must not happen cannot be waited for, so a wrong one gets 200 ms to show
    // before the state is read.
    QTest::qWait(200);
    EXPECT_TRUE(driver.states(check).contains(Checked));

    // The hot-key menu opens from its action and an entry is picked by its own.
    const AccessibleElement hotKey = element(*app, "button menu", "Hotkey");
    // Either action name will do; "Press" is tried only when "ShowMenu" fails.
    ASSERT_TRUE(driver.doAction(hotKey, "ShowMenu") || driver.doAction(hotKey, "Press"));
    std::optional<Node> entry;
    // Searched from the application and not from the button, so it does not matter where in the
    // tree the opened menu hangs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (entry = driver.find(*app, "menu item", "Right Alt")).has_value(); }, 5000))
        << "the menu never opened";
    ASSERT_TRUE(driver.doAction(entry->element, driver.actions(entry->element).value(0)));
    // The button keeps its name and tells its choice in the description, which goes from "Right
    // Super" to "Right Alt".
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.description(hotKey) == "Right Alt"; }, 5000));

    // A snippet's row opens and closes as the others do.
    ask("show snippets");
    const AccessibleElement snippet = element(*app, "push button", "Signature");
    EXPECT_TRUE(driver.actions(snippet).contains("Expand"));
    ASSERT_TRUE(driver.doAction(snippet, "Expand"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.states(snippet).contains(Expanded); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.find(*app, "text", "Name").has_value(); }, 5000));
    EXPECT_TRUE(driver.actions(snippet).contains("Collapse"));
    ASSERT_TRUE(driver.doAction(snippet, "Collapse"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.states(snippet).contains(Collapsed); }, 5000));
    // Read once without waiting: the fields have to be gone by the time the row says that it is
    // collapsed.
    EXPECT_FALSE(driver.find(*app, "text", "Name").has_value());
}

// The vocabulary's chips are made as they come into view: those in view are read by name, the
// others once scrolled to.
TEST_F(AccessibleTreeTest, ChipsInViewAreReadAndTheRestOnceScrolledTo) {
    const std::optional<AccessibleElement> app = appWithWindow();
    ASSERT_TRUE(app) << "the window never showed its controls";
    ask("show dictionary");
    // Asks the bus anew at each call, so it can serve as the condition of a wait.
    const auto hasLabel = [&](const char* name) { return driver.find(*app, "label", name).has_value(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasLabel("term0"); }, 10000)) << AtSpiDriver::dump(tree(*app)).toStdString();
    EXPECT_TRUE(driver.find(*app, "push button", "Edit term0").has_value());
    EXPECT_TRUE(driver.find(*app, "push button", "Delete term0").has_value());
    // Means something only after term0 has been found, as a tree that is still empty would have no
    // term299 either.
    EXPECT_FALSE(hasLabel("term299"));
    ask("chips end");
    // The last chip is made only after the scroll, so it gets the same 10 s as the first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasLabel("term299"); }, 10000)) << AtSpiDriver::dump(tree(*app)).toStdString();
}

}  // namespace
}  // namespace tv
