/*
 * Checks AtSpiAccessibility on the desktop's session against a separate target process, which the
 * tests steer with commands such as focus, select and readonly. A typical test launches the
 * target, starts the reader, lets waitForFocus poll until the wanted element is read, then asks
 * that element for its role, text and ranges. The reader learns the active process through a
 * callback into the fixture, so assigning activeProcess changes where it looks for the focus;
 * while that is empty, only focus events can name an element. Other tests freeze the target to
 * bound the waiting, or turn the desktop-wide accessibility switch off and on.
 */
#include "platform/atspi/AtSpiAccessibility.h"
#include "support/AccessibleTargetProcess.h"
#include "support/LogCapture.h"
#include "support/SessionGuard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace tv;
using tv::atspi::AtSpiAccessibility;

namespace {

using Target = tv::test::AccessibleTargetProcess;

// "ab😀éc" with é as e + U+0301: 6 code points, 7 UTF-16 units.
const QString kMixed = QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("e\u0301c");

// gtest builds a new fixture for each test, so reader and activeProcess start fresh. Members are
// destroyed in reverse order: target first, then the reader, and last activeProcess, which the
// reader's callback refers to.
class AtSpiAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { TV_REQUIRE_SESSION(); }

    void launchTarget() {
        target = std::make_unique<Target>();
        ASSERT_TRUE(target->startAndFocus()) << "the target window did not come up";
    }
    // The first successful focus read that satisfies `accept`; the events and Qt's own focus
    // handling take a moment after each change.
    std::optional<AccessibleElement> waitForFocus(
        const std::function<bool(const AccessibleElement&)>& accept = [](const AccessibleElement&) {
            return true;
        },
        int timeoutMs = 5000) {
        // Set only by an accepted read, so it carries the outcome and the result of qWaitFor can
        // be dropped; on timeout it is still empty. qWaitFor runs the event loop between tries,
        // which lets focus events arrive.
        std::optional<AccessibleElement> found;
        (void)QTest::qWaitFor(
            [&] {
                const FocusedElementRead read = accessibility.focusedElement(500);
                if (read.succeeded && read.element && accept(*read.element)) found = read.element;
                return found.has_value();
            },
            timeoutMs);
        return found;
    }
    // An element that gives no role compares unequal, so waitForFocus passes over it and tries
    // again instead of failing.
    bool hasRole(const AccessibleElement& element, const QString& role) {
        return accessibility.role(element) == role;
    }

    std::optional<qint64> activeProcess;
    // The callback reads activeProcess when it is called, so a test can change it after the reader
    // has been built or started.
    AtSpiAccessibility accessibility{[this] { return activeProcess; }};
    std::unique_ptr<Target> target;
};

TEST_F(AtSpiAccessibilityTest, TrackerFollowsFocusGainedAfterStart) {
    accessibility.start();
    ASSERT_TRUE(accessibility.isTrusted());
    launchTarget();
    ASSERT_TRUE(target->set("line", QStringLiteral("hello")));

    // No active process known: only the focus events can name the element. The line edit takes
    // focus when the window comes up, possibly before the target's bridge is on the bus, so move
    // the focus away and back until an event reaches us.
    std::optional<AccessibleElement> line;
    for (int attempt = 0; attempt < 5 && !line; ++attempt) {
        ASSERT_TRUE(target->command("focus button"));
        ASSERT_TRUE(target->command("focus line"));
        // The role filter turns down the button, whose focus event may be the latest one heard.
        // With one second per round, five rounds give up after about five seconds.
        line = waitForFocus(
            [&](const AccessibleElement& e) { return hasRole(e, QStringLiteral("text")); }, 1000);
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(accessibility.value(*line), QStringLiteral("hello"));
    EXPECT_TRUE(accessibility.isSettable(*line, SettableAttribute::SelectedTextRange));
    EXPECT_TRUE(accessibility.isSettable(*line, SettableAttribute::Value));

    ASSERT_TRUE(target->set("plain", QStringLiteral("first line\nsecond line")));
    ASSERT_TRUE(target->command("select plain 6 10"));
    // No focus command was sent: select has to bring the focus to the field as well. The filter
    // skips reads that still name the line edit.
    const auto plain = waitForFocus([&](const AccessibleElement& e) { return !e.sameElement(*line); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(accessibility.role(*plain), QStringLiteral("text"));
    EXPECT_EQ(accessibility.value(*plain), QStringLiteral("first line\nsecond line"));
    // "first " takes 6 units; the 10 selected are "line" (4), the newline (1) and "secon" (5).
    EXPECT_EQ(accessibility.selectedRange(*plain), (AccessibleRange{6, 10}));
    EXPECT_EQ(accessibility.selectedText(*plain), QStringLiteral("line\nsecon"));
}

TEST_F(AtSpiAccessibilityTest, FallbackFindsFocusGainedBeforeStart) {
    launchTarget();
    ASSERT_TRUE(target->set("line", QStringLiteral("before")));
    ASSERT_TRUE(target->command("focus line"));
    // Lets the focus change pass before the reader starts, so that it has no event to go by.
    QTest::qWait(200);

    accessibility.start();
    // Finding nothing is still a successful read with an empty element; a failed read is kept for
    // a peer that does not answer.
    const FocusedElementRead unknown = accessibility.focusedElement(500);
    EXPECT_TRUE(unknown.succeeded);
    EXPECT_FALSE(unknown.element) << "nothing was seen and no active process is known";

    // Naming the process is what lets the reader look for the focused element there without having
    // heard an event.
    activeProcess = target->pid();
    const auto line = waitForFocus();
    ASSERT_TRUE(line);
    EXPECT_EQ(accessibility.role(*line), QStringLiteral("text"));
    EXPECT_EQ(accessibility.value(*line), QStringLiteral("before"));

    const auto application = accessibility.applicationElement(target->pid(), 500);
    ASSERT_TRUE(application);
    EXPECT_EQ(accessibility.role(*application), QStringLiteral("application"));
    const auto window = accessibility.focusedWindow(*application);
    ASSERT_TRUE(window);
    EXPECT_EQ(accessibility.role(*window), QStringLiteral("filler"));
    EXPECT_FALSE(accessibility.children(*window).isEmpty());
}

TEST_F(AtSpiAccessibilityTest, RangesAreUtf16AroundEmojiAndCombiningMarks) {
    launchTarget();
    accessibility.start();
    activeProcess = target->pid();
    ASSERT_TRUE(target->set("line", kMixed));
    ASSERT_TRUE(target->command("select line 0 0"));
    const auto line = waitForFocus();
    ASSERT_TRUE(line);
    EXPECT_EQ(accessibility.characterCount(*line), 7);

    struct Case {
        qsizetype start, length;
        QString selected;
    };
    // In UTF-16 units a is at 0, b at 1, the emoji at 2 and 3, e at 4, its mark at 5 and c at 6.
    // Offsets counted in code points would be one too low from e onwards.
    const Case cases[] = {
        {4, 0, QString()},                         // caret after the emoji
        {6, 0, QString()},                         // caret after e + U+0301
        {2, 2, QString::fromUcs4(U"\U0001F600")},  // the emoji
        {4, 2, QStringLiteral("e\u0301")},         // the letter with its mark
        {0, 7, kMixed},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(target->command(QByteArray("select line ") + QByteArray::number(c.start) + ' ' +
                                    QByteArray::number(c.length)));
        // Read at once, without polling, so command must not return before the target has applied
        // the selection. A bare caret gives a range of length 0 and an empty string, not a missing
        // one.
        EXPECT_EQ(accessibility.selectedRange(*line), (AccessibleRange{c.start, c.length})) << c.start;
        EXPECT_EQ(accessibility.selectedText(*line), c.selected) << c.start;
    }

    EXPECT_EQ(accessibility.stringForRange(*line, {2, 2}), QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(accessibility.stringForRange(*line, {4, 0}), QString());
    // Unit 3 is the second half of the surrogate pair, so no whole character starts there. The
    // next range would end at 8 in a text of 7 units. Both are refused rather than trimmed.
    EXPECT_EQ(accessibility.stringForRange(*line, {3, 1}), std::nullopt) << "splits the emoji";
    EXPECT_EQ(accessibility.stringForRange(*line, {6, 2}), std::nullopt) << "past the end";
}

TEST_F(AtSpiAccessibilityTest, ReadOnlyFieldIsNotSettable) {
    launchTarget();
    accessibility.start();
    activeProcess = target->pid();
    ASSERT_TRUE(target->set("line", QStringLiteral("fixed")));
    ASSERT_TRUE(target->command("readonly line 1"));
    ASSERT_TRUE(target->command("focus line"));
    const auto line = waitForFocus();
    ASSERT_TRUE(line);
    // Being read-only does not hide the text: the value is still given while both attributes below
    // are refused.
    EXPECT_EQ(accessibility.value(*line), QStringLiteral("fixed"));
    EXPECT_FALSE(accessibility.isSettable(*line, SettableAttribute::SelectedTextRange));
    EXPECT_FALSE(accessibility.isSettable(*line, SettableAttribute::Value));

    ASSERT_TRUE(target->command("readonly line 0"));
    // The same element is asked again, so the answer must follow the field's present state and not
    // one remembered from the checks above.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return accessibility.isSettable(*line, SettableAttribute::Value); }, 2000));
}

TEST_F(AtSpiAccessibilityTest, PasswordFieldGivesNoText) {
    launchTarget();
    accessibility.start();
    activeProcess = target->pid();
    ASSERT_TRUE(target->set("password", QStringLiteral("hunter2")));
    // Makes a real selection, so that the missing range and text below mean a refusal and not
    // merely that nothing was selected.
    ASSERT_TRUE(target->command("select password 0 3"));
    const auto field =
        waitForFocus([&](const AccessibleElement& e) { return hasRole(e, QStringLiteral("password text")); });
    ASSERT_TRUE(field);
    EXPECT_FALSE(accessibility.value(*field));
    EXPECT_FALSE(accessibility.selectedRange(*field));
    EXPECT_FALSE(accessibility.selectedText(*field));
    EXPECT_FALSE(accessibility.characterCount(*field));
    // The range lies inside the seven characters of the field, so a bounds check cannot be what
    // rejects it.
    EXPECT_FALSE(accessibility.stringForRange(*field, {0, 3}));
}

TEST_F(AtSpiAccessibilityTest, FrozenApplicationAnswersNothingWithinTimeouts) {
    accessibility.start();
    launchTarget();
    activeProcess = target->pid();
    ASSERT_TRUE(target->set("line", QStringLiteral("frozen")));
    ASSERT_TRUE(target->command("focus line"));
    const auto found = waitForFocus();
    ASSERT_TRUE(found);
    // The element carries its own time limit, so the reads below that use this copy are bounded
    // without passing a timeout to each.
    const AccessibleElement line = found->withTimeout(150);
    // Must be looked up while the target still answers; the frozen part needs an element to ask.
    const auto application = accessibility.applicationElement(target->pid(), 500);
    ASSERT_TRUE(application);

    target->freeze();
    QElapsedTimer clock;
    clock.start();
    const FocusedElementRead read = accessibility.focusedElement(300);
    EXPECT_FALSE(read.succeeded) << "a peer that does not answer is a failed read, not an empty one";
    EXPECT_FALSE(accessibility.focusedWindow(application->withTimeout(150)));
    EXPECT_FALSE(accessibility.role(line));
    EXPECT_FALSE(accessibility.value(line));
    EXPECT_FALSE(accessibility.selectedRange(line));
    EXPECT_FALSE(accessibility.isSettable(line, SettableAttribute::Value));
    // The limits add up to 300 for the focus and 150 for each of the five other reads, 1050 in
    // all. The rest is slack for reads that make more than one request.
    EXPECT_LT(clock.elapsed(), 2000);

    target->resume();
    // The element from before the freeze must work again once the target runs; polling gives it
    // time to catch up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return accessibility.value(line) == QStringLiteral("frozen"); }, 3000));
}

// Our own accessibility bridge answers on this (blocked) thread: asking it would only time out.
TEST_F(AtSpiAccessibilityTest, OwnProcessIsNotAsked) {
    QLineEdit own;
    own.show();
    accessibility.start();
    const qint64 self = QCoreApplication::applicationPid();
    // Looked up with the event loop running between tries, since this process has to put its own
    // bridge on the bus first.
    std::optional<AccessibleElement> application;
    (void)QTest::qWaitFor(
        [&] { return (application = accessibility.applicationElement(self, 500)).has_value(); }, 3000);
    if (!application) GTEST_SKIP() << "this process's accessibility bridge is not on the bus";
    QElapsedTimer clock;
    clock.start();
    // The 1500 limit is longer than the 1000 allowed in total below, so even one request that
    // waited for its timeout would fail the test. Passing shows that the reader returned without
    // waiting.
    EXPECT_TRUE(accessibility.children(application->withTimeout(1500)).isEmpty());
    EXPECT_FALSE(accessibility.role(application->withTimeout(1500)));
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(AtSpiAccessibilityTest, EnhancedModeTurnsAccessibilityOn) {
    QDBusConnection session = QDBusConnection::sessionBus();
    // Blocks for up to two seconds on the session bus, where the switch is a D-Bus property.
    auto statusCall = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage request =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), method);
        request.setArguments(arguments);
        return session.call(request, QDBus::Block, 2000);
    };
    auto isEnabled = [&] {
        const QDBusMessage reply = statusCall(
            QStringLiteral("Get"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
        // An empty or error reply converts to an invalid variant and so reads as false.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    };
    auto setEnabled = [&](bool on) {
        statusCall(QStringLiteral("Set"), {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                                           QVariant::fromValue(QDBusVariant(on))});
    };
    // The tests that follow need accessibility on, whatever happens here.
    const auto restore = qScopeGuard([&] { setEnabled(true); });
    // Starts from off, so that the object below is the one that makes the change and has something
    // to undo.
    setEnabled(false);
    ASSERT_FALSE(isEnabled());
    tv::test::LogCapture log;
    const qint64 self = QCoreApplication::applicationPid();
    {
        // A separate object in its own block, because the switch is put back on destruction and
        // the fixture's reader lives until the test has ended.
        AtSpiAccessibility ours([] { return std::optional<qint64>(); });
        ours.enableEnhancedMode(self);
        EXPECT_TRUE(isEnabled());
    }
    // The switch outlives this process in the desktop's settings: we put it back as we found it
    // when we go, and the log says both steps.
    EXPECT_FALSE(isEnabled());
    EXPECT_EQ(log.infos(),
              (QStringList{QStringLiteral("[atspi] switched the desktop's accessibility on for %1").arg(self),
                           QStringLiteral("[atspi] switched the desktop's accessibility back off")}));

    // Already on: not ours to change, in either direction.
    setEnabled(true);
    // Drops the two lines logged above, so that the check for an empty log covers only the second
    // object.
    log.clear();
    {
        AtSpiAccessibility ours([] { return std::optional<qint64>(); });
        ours.enableEnhancedMode(self);
    }
    // Checked after the block, when the destructor has run: an object that found the switch on
    // must leave it on.
    EXPECT_TRUE(isEnabled());
    EXPECT_TRUE(log.infos().isEmpty());
}

}  // namespace

// Where the window manager names no window (Wayland-native ones), the active frame does.
TEST_F(AtSpiAccessibilityTest, ActiveFrameNamesTheFocusedProgramNeverOurs) {
    QLineEdit own;
    own.show();
    // Asks for the focus for a window of this process, so that the reader has a frame of ours to
    // pass over.
    own.activateWindow();
    launchTarget();
    std::optional<AtSpiAccessibility::ActiveFrame> frame;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Called without start and with no active process set, so activeFrame has to work
            // without either. The frame is kept outside the lambda for the checks that follow.
            frame = accessibility.activeFrame(1000);
            return frame && frame->processId == target->pid();
        },
        5000));
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->processId, QCoreApplication::applicationPid());
    EXPECT_FALSE(frame->applicationName.isEmpty());

    target->freeze();
    QElapsedTimer clock;
    clock.start();
    (void)accessibility.activeFrame(500);
    // Only the time counts here, which is why the result is dropped; the limit is three times the
    // bound of 500, to allow for a slow machine.
    EXPECT_LT(clock.elapsed(), 1500) << "a frozen program costs at most the read's bound";
    target->resume();
}
