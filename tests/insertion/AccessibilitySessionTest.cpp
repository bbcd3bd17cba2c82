// The readers on the real layers: AT-SPI against a separate accessible Qt program, and the
// workspace from root properties the test sets as a window manager would.
#include "insertion/AccessibilityOutcomeDetector.h"
#include "insertion/AppContextObserver.h"
#include "insertion/FieldContextReader.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/x11/X11Workspace.h"
#include "support/AccessibleTargetProcess.h"
#include "support/SessionGuard.h"
#include "support/X11Server.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tv {
namespace {

// Runs the readers against a live X server and a second process whose fields are exposed over
// AT-SPI. SetUp shows a window of this process, starts the target and writes the root properties
// that X11Workspace reads, so each test begins with the target active and stacked above our
// window. Tests then send commands to the target and poll a reader until the change shows up,
// since the two processes run asynchronously.
class AccessibilitySessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        ASSERT_TRUE(server.ok());
        own.setWindowTitle(QStringLiteral("own window"));
        own.resize(100, 50);
        own.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
        // The target must be up before the root properties are written, because they carry its
        // window id. A failed ASSERT here ends SetUp, and gtest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(target.startAndFocus()) << "the target window did not come up";
        // Bottom to top: our window under the target's.
        server.setRoot("_NET_CLIENT_LIST_STACKING", {uint32_t(own.winId()), target.window()});
        server.setRoot("_NET_ACTIVE_WINDOW", {target.window()});
        accessibility.start();
    }
    void TearDown() override {
        // Properties on the root window outlive the windows they name, so without this a later
        // test could read ids of windows that are gone.
        server.removeRoot("_NET_ACTIVE_WINDOW");
        server.removeRoot("_NET_CLIENT_LIST_STACKING");
    }

    // Focus changes reach the target's accessibility bridge a moment later.
    AXFieldContext captureWhen(const std::function<bool(const AXFieldContext&)>& ready) {
        AXFieldContext context;
        (void)QTest::qWaitFor(
            [&] {
                context = reader.capture();
                return ready(context);
            },
            5000);
        return context;
    }

    test::X11Server server;
    QWidget own;
    test::AccessibleTargetProcess target;
    x11::X11Workspace workspace;
    // The callback tells the accessibility layer which process is in front, and gives nullopt when
    // there is no such application or its process id is unknown. It reads workspace through this,
    // so workspace has to stay declared before accessibility: members are built in order and
    // destroyed in reverse.
    atspi::AtSpiAccessibility accessibility{[this]() -> std::optional<qint64> {
        const auto app = workspace.frontmostApplication();
        return app ? app->processId : std::nullopt;
    }};
    FieldContextReader reader{accessibility, workspace};
};

TEST_F(AccessibilitySessionTest, FieldContextOfTheFocusedField) {
    // An emoji of two code points (four UTF-16 units) and e + combining acute before the caret.
    const QString before = QStringLiteral("Hi ") + QString::fromUcs4(U"\U0001F44D\U0001F3FD") + QStringLiteral("e\u0301");
    const QString text = before + QStringLiteral(" there");
    ASSERT_TRUE(target.set("line", text));
    // Offsets count UTF-16 units: 3 for "Hi ", 4 for the emoji and 2 for the accented e put the
    // caret at 9.
    ASSERT_TRUE(target.command("select line " + QByteArray::number(before.size()) + " 0"));

    AXFieldContext context = captureWhen([&](const AXFieldContext& c) { return c.fullValue == text; });
    EXPECT_EQ(context.bundleID, QStringLiteral("tv_accessible_target"));
    EXPECT_EQ(context.fullValue, text);
    ASSERT_TRUE(context.selectedRange);
    EXPECT_EQ(*context.selectedRange, (AXFieldContext::Range{before.size(), 0}));
    EXPECT_EQ(context.selectedText, QString());
    // precedingText counts visible characters, not code units: the 2 requested here span 6 UTF-16
    // units, and neither the emoji nor the accent is split.
    EXPECT_EQ(context.precedingText(2), QString::fromUcs4(U"\U0001F44D\U0001F3FD") + QStringLiteral("e\u0301"));
    EXPECT_EQ(context.followingText(200), QStringLiteral(" there"));

    // A selection in the multi-line field.
    ASSERT_TRUE(target.set("plain", QStringLiteral("first line\nsecond line")));
    // Offset 6 is the "l" of "line"; ten units from there cover "line", the line break and
    // "secon".
    ASSERT_TRUE(target.command("select plain 6 10"));
    // The earlier capture had only a caret, so a non-empty selection shows that the new field is
    // being read.
    context = captureWhen([](const AXFieldContext& c) { return c.hasSelection(); });
    EXPECT_EQ(context.selectedText, QStringLiteral("line\nsecon"));
    EXPECT_EQ(context.selectedRange, (AXFieldContext::Range{6, 10}));
    EXPECT_EQ(context.editTarget(), QStringLiteral("line\nsecon"));

    // A password field gives no text at all, yet the application is named.
    ASSERT_TRUE(target.set("password", QStringLiteral("hunter2")));
    ASSERT_TRUE(target.command("focus password"));
    context = captureWhen([](const AXFieldContext& c) { return !c.fullValue; });
    EXPECT_EQ(context.bundleID, QStringLiteral("tv_accessible_target"));
    EXPECT_EQ(context.fullValue, std::nullopt);
    EXPECT_EQ(context.selectedRange, std::nullopt);
    EXPECT_EQ(context.selectedText, std::nullopt);
}

TEST_F(AccessibilitySessionTest, PasteOutcomeOfEditableAndReadOnlyFields) {
    AccessibilityOutcomeDetector detector(accessibility, workspace);
    ASSERT_TRUE(target.set("line", QStringLiteral("same")));
    ASSERT_TRUE(target.command("focus line"));
    PasteOutcomeDetector::Snapshot look;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            look = detector.capture(std::nullopt);
            return look.value == QStringLiteral("same");
        },
        5000));
    EXPECT_EQ(look.bundleIdentifier, QStringLiteral("tv_accessible_target"));
    EXPECT_EQ(look.role, QStringLiteral("text"));
    EXPECT_TRUE(look.isEditable);
    // No paste takes place, so both captures hold "same". In an editable field an unchanged value
    // does not count against the paste.
    EXPECT_EQ(detector.outcome(look, detector.capture(std::nullopt)), PasteOutcomeDetector::Outcome::Inserted);

    // A read-only text whose value did not change: the paste did not land.
    ASSERT_TRUE(target.command("readonly line 1"));
    // The read-only state also arrives late; the "before" capture has to wait for it, or it could
    // still describe an editable field.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !detector.capture(std::nullopt).isEditable; }, 5000));
    const auto readOnlyBefore = detector.capture(std::nullopt);
    EXPECT_EQ(detector.outcome(readOnlyBefore, detector.capture(std::nullopt)),
              PasteOutcomeDetector::Outcome::CopiedToClipboard);

    // Focus on a button: nothing speaks against the paste.
    ASSERT_TRUE(target.command("focus button"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return detector.capture(std::nullopt).role == "push button"; }, 5000));
    const auto button = detector.capture(std::nullopt);
    EXPECT_EQ(detector.outcome(button, detector.capture(std::nullopt)), PasteOutcomeDetector::Outcome::Inserted);
}

TEST_F(AccessibilitySessionTest, FrontmostSnapshotSkipsOurOwnWindow) {
    const AppContextObserver observer(workspace);
    EXPECT_EQ(observer.snapshot().bundleID, QStringLiteral("tv_accessible_target"));

    // Our own window in front: the topmost other window is named, not ours.
    server.setRoot("_NET_ACTIVE_WINDOW", {uint32_t(own.winId())});
    // The workspace itself does report our process as frontmost, which shows that the skipping
    // happens in the observer.
    ASSERT_EQ(workspace.frontmostApplication()->processId, QCoreApplication::applicationPid());
    EXPECT_EQ(observer.snapshot().bundleID, QStringLiteral("tv_accessible_target"));
    EXPECT_EQ(observer.snapshot().localizedName, QStringLiteral("tv_accessible_target"));

    // And with our window alone on the desktop, nothing.
    server.setRoot("_NET_CLIENT_LIST_STACKING", {uint32_t(own.winId())});
    // The active window is still ours and the stacking list now offers no other, so the snapshot
    // stays default-constructed.
    EXPECT_EQ(observer.snapshot(), AppContextSnapshot{});
}

TEST_F(AccessibilitySessionTest, WithoutAnAccessibilityBusNothingIsReadAndNothingBlocks) {
    // The explicit bus address points to a socket that does not exist, so this instance cannot
    // connect, while the fixture's own one is unaffected.
    atspi::AtSpiAccessibility dead([] { return std::nullopt; }, QStringLiteral("unix:path=/nonexistent/bus"));
    dead.start();
    FieldContextReader deadReader(dead, workspace);
    AccessibilityOutcomeDetector deadDetector(dead, workspace);
    QElapsedTimer timer;
    timer.start();
    const AXFieldContext context = deadReader.capture();
    const auto look = deadDetector.capture(std::nullopt);
    // The limit covers both captures together; start() ran before the timer.
    EXPECT_LT(timer.elapsed(), 2000);
    // The application's name comes from the workspace, so it is known even without the bus.
    EXPECT_EQ(context.bundleID, QStringLiteral("tv_accessible_target"));
    EXPECT_EQ(context.fullValue, std::nullopt);
    EXPECT_FALSE(look.hasFocusedElement);
    EXPECT_EQ(deadDetector.outcome(look, look), PasteOutcomeDetector::Outcome::Unknown);
}

}  // namespace
}  // namespace tv
