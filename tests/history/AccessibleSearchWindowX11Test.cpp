#include "platform/atspi/AtSpiAccessibility.h"

#include "support/AtSpiDriver.h"
#include "support/SessionGuard.h"
#include "support/TreePaths.h"

#include <QProcess>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::AtSpiDriver;

// The search window of another process read and driven over AT-SPI alone, as a screen reader
// and a dictation tool do: one frame, the field takes text, hits are list items named by their
// text, each with its header read as one text and its buttons named.
TEST(AccessibleSearchWindowTest, TheFieldTakesTextAndHitsAreNamedListItems) {
    TV_REQUIRE_SESSION();
    QProcess target;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("QT_QPA_PLATFORM", "xcb");
    target.setProcessEnvironment(env);
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(test::buildTreePath(TALVARON_SEARCH_WINDOW_TARGET), {});
    ASSERT_TRUE(target.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return target.canReadLine(); }, 15000));
    ASSERT_TRUE(target.readLine().startsWith("ready"));
    AtSpiDriver driver;
    ASSERT_TRUE(driver.connect());

    std::optional<AccessibleElement> app;
    // A row no hit needs is kept hidden for the next search: a screen reader passes it by.
    const auto item = [&](const char* name) -> std::optional<AtSpiDriver::Node> {
        std::optional<AtSpiDriver::Node> n = app ? driver.find(*app, "list item", name) : std::nullopt;
        if (n && !driver.states(n->element).contains(test::Visible)) return std::nullopt;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            app = driver.accessibility.applicationElement(target.processId(), 1000);
            return item("hello there").has_value();
        },
        15000))
        << (app ? AtSpiDriver::dump(driver.tree(*app)).toStdString() : "no application on the bus");
    EXPECT_TRUE(item("meeting notes for friday"));
    // The line under the field is a separator: the window is the one frame.
    const QList<AtSpiDriver::Node> nodes = driver.tree(*app);
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](const AtSpiDriver::Node& n) { return n.role == "frame"; }),
              1)
        << AtSpiDriver::dump(nodes).toStdString();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const AtSpiDriver::Node& n) { return n.role == "separator"; }));

    const std::optional<AtSpiDriver::Node> field = driver.find(*app, "text", "Search transcripts");
    ASSERT_TRUE(field) << AtSpiDriver::dump(driver.tree(*app)).toStdString();
    ASSERT_TRUE(driver.setText(field->element, "friday"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver.text(field->element) == "friday"; }, 5000)) << driver.text(field->element).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !item("hello there"); }, 10000))
        << AtSpiDriver::dump(driver.tree(*app)).toStdString();
    const std::optional<AtSpiDriver::Node> hit = item("meeting notes for friday");
    ASSERT_TRUE(hit);

    bool header = false;
    bool copy = false;
    bool reveal = false;
    for (const AtSpiDriver::Node& n : driver.tree(hit->element)) {
        header |= n.role == "label" && n.name.contains("whisper-base") && n.name.contains(", ");
        copy |= n.role == "push button" && n.name == "Copy" && !driver.actions(n.element).isEmpty();
        reveal |= n.role == "push button" && n.name == "Reveal Audio";
    }
    EXPECT_TRUE(header && copy && reveal) << AtSpiDriver::dump(driver.tree(hit->element)).toStdString();

    target.closeWriteChannel();
    if (!target.waitForFinished(5000)) target.kill();
}

}  // namespace
}  // namespace tv
