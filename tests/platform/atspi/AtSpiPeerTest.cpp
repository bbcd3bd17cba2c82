#include "FakeAtSpiBus.h"
#include "platform/atspi/AtSpiAccessibility.h"

#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace tv;
using tv::atspi::AtSpiAccessibility;
using tv::test::FakePeer;
using tv::test::AccessibilityBus;

namespace {

const QString kEmoji = QString::fromUcs4(U"\U0001F600");
// "ab😀éc" with é as e + U+0301: 6 code points, 7 UTF-16 units.
const QString kMixed = QStringLiteral("ab") + kEmoji + QStringLiteral("e\u0301c");
const QString kBase = QStringLiteral("/org/a11y/atspi/accessible/");

// Programs that count code points (GTK's way), on a bus and registry of the test's own.
class AtSpiPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            if (qgetenv("CI") == "true") FAIL() << "dbus-daemon is missing";
            GTEST_SKIP() << "needs dbus-daemon";
        }
        ASSERT_TRUE(bus.start()) << "the private bus did not come up";
        registry = startPeer(true);
        ASSERT_TRUE(registry) << "the fake registry did not come up";
    }

    std::unique_ptr<FakePeer> startPeer(bool ownsRegistry) {
        auto peer = std::make_unique<FakePeer>(bus.address(), ownsRegistry);
        if (!peer->ready()) return nullptr;
        return peer;
    }
    static AccessibleElement element(const FakePeer& peer, const QString& name) {
        return {peer.name(), kBase + name, 500};
    }
    static QStringList paths(const QList<AccessibleElement>& elements) {
        QStringList result;
        for (const AccessibleElement& e : elements) result.append(e.path.mid(kBase.size()));
        return result;
    }
    // Focus events take a trip through the event loop before a read can name their element.
    bool focusReaches(const AccessibleElement& expected) {
        return QTest::qWaitFor(
            [&] {
                const FocusedElementRead read = accessibility.focusedElement(500);
                return read.element && read.element->sameElement(expected);
            },
            5000);
    }

    AccessibilityBus bus;
    std::unique_ptr<FakePeer> registry;  // also the application most tests read
    std::optional<qint64> activeProcess;
    AtSpiAccessibility accessibility{[this] { return activeProcess; }, bus.address()};
};

TEST_F(AtSpiPeerTest, CodePointOffsetsAreReadAsUtf16) {
    ASSERT_TRUE(registry->setText(kMixed));
    const AccessibleElement entry = element(*registry, QStringLiteral("entry"));
    EXPECT_EQ(accessibility.value(entry), kMixed);
    EXPECT_EQ(accessibility.characterCount(entry), 7) << "the peer says 6 code points";

    struct Case {
        int start, end;  // the peer's selection, code points
        AccessibleRange range;
        std::optional<QString> selected;
    };
    const Case cases[] = {
        {3, 3, {4, 0}, QString()},                     // caret after the emoji
        {5, 5, {6, 0}, QString()},                     // caret after e + U+0301
        {1, 3, {1, 3}, QStringLiteral("b") + kEmoji},  // selection spanning the emoji
        {3, 5, {4, 2}, QStringLiteral("e\u0301")},     // the letter with its mark
        {0, 6, {0, 7}, kMixed},                        // everything
        {8, 8, {9, 0}, std::nullopt},                  // a stale caret past the end
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(
            registry->command("select " + QByteArray::number(c.start) + ' ' + QByteArray::number(c.end)));
        EXPECT_EQ(accessibility.selectedRange(entry), c.range) << c.start << '-' << c.end;
        EXPECT_EQ(accessibility.selectedText(entry), c.selected) << c.start << '-' << c.end;
    }

    struct RangeCase {
        AccessibleRange range;
        std::optional<QString> text;
    };
    const RangeCase ranges[] = {
        {{1, 3}, QStringLiteral("b") + kEmoji},
        {{4, 3}, QStringLiteral("e\u0301c")},
        {{7, 0}, QString()},
        {{3, 1}, std::nullopt},  // splits the emoji
        {{6, 2}, std::nullopt},  // runs past the end
        {{8, 0}, std::nullopt},  // starts past the end
    };
    for (const RangeCase& c : ranges) {
        EXPECT_EQ(accessibility.stringForRange(entry, c.range), c.text)
            << c.range.location << '+' << c.range.length;
    }
}

// Inside one capture every reader shares one text transfer; outside, each read is fresh.
TEST_F(AtSpiPeerTest, CaptureFetchesTheTextOnce) {
    ASSERT_TRUE(registry->setText(kMixed));
    ASSERT_TRUE(registry->command("select 1 3"));
    const AccessibleElement entry = element(*registry, QStringLiteral("entry"));
    const auto transfers = [this] {
        QTest::qWait(100);  // the peer's lines arrive through the event loop
        return registry->printedCount(QStringLiteral("call GetText"));
    };
    const qsizetype before = transfers();
    {
        TextCaptureScope capture(accessibility);
        EXPECT_EQ(accessibility.selectedRange(entry), (AccessibleRange{1, 3}));
        EXPECT_EQ(accessibility.value(entry), kMixed);
        EXPECT_EQ(accessibility.selectedText(entry), QStringLiteral("b") + kEmoji);
        EXPECT_EQ(accessibility.characterCount(entry), 7);
        EXPECT_EQ(accessibility.stringForRange(entry, {4, 3}), QStringLiteral("e\u0301c"));
        EXPECT_EQ(accessibility.role(entry), QStringLiteral("entry"));
        EXPECT_TRUE(accessibility.isSettable(entry, SettableAttribute::SelectedTextRange));
        EXPECT_TRUE(accessibility.isSettable(entry, SettableAttribute::Value));
    }
    EXPECT_EQ(transfers() - before, 1);

    ASSERT_TRUE(registry->setText(QStringLiteral("new")));
    EXPECT_EQ(accessibility.value(entry), QStringLiteral("new"));
    EXPECT_EQ(transfers() - before, 2);
}

// Read alone and inside a capture, which fetches the element's facts together.
TEST_F(AtSpiPeerTest, PasswordElementGivesNothing) {
    const AccessibleElement password = element(*registry, QStringLiteral("password"));
    for (const bool captured : {false, true}) {
        std::optional<TextCaptureScope> capture;
        if (captured) capture.emplace(accessibility);
        EXPECT_EQ(accessibility.role(password), QStringLiteral("password text")) << captured;
        EXPECT_FALSE(accessibility.value(password)) << captured;
        EXPECT_FALSE(accessibility.selectedRange(password)) << captured;
        EXPECT_FALSE(accessibility.selectedText(password)) << captured;
        EXPECT_FALSE(accessibility.characterCount(password)) << captured;
        EXPECT_FALSE(accessibility.stringForRange(password, {0, 3})) << captured;
    }
}

// The rows of a long list are made on demand; walking them would freeze the caller.
TEST_F(AtSpiPeerTest, ListThatMakesItsRowsOnDemandIsNotDescended) {
    EXPECT_EQ(paths(accessibility.children(element(*registry, QStringLiteral("window")))),
              (QStringList{QStringLiteral("rows"), QStringLiteral("panel")}));
    EXPECT_TRUE(accessibility.children(element(*registry, QStringLiteral("rows"))).isEmpty());
    EXPECT_EQ(paths(accessibility.children(element(*registry, QStringLiteral("panel")))),
              (QStringList{QStringLiteral("entry"), QStringLiteral("password")}));

    // No focus event was seen, so the window is searched; breadth-first, the entry comes after
    // the thousand rows, beyond what one search visits.
    ASSERT_TRUE(registry->command("focus entry quiet"));
    activeProcess = registry->pid();
    const FocusedElementRead read = accessibility.focusedElement(3000);
    EXPECT_TRUE(read.succeeded);
    ASSERT_TRUE(read.element);
    EXPECT_TRUE(read.element->sameElement(element(*registry, QStringLiteral("entry"))));
}

// With no focus event heard, the field a search found is asked first next time: it must still be
// FOCUSED and belong to the active application.
TEST_F(AtSpiPeerTest, AFieldFoundBySearchIsGivenOnlyWhileItHoldsTheFocus) {
    struct Step {
        const char* command;
        std::optional<qint64> activeProcess;
        const char* expected;  // in the registry's application; nullptr: none
    };
    const Step steps[] = {
        {"focus entry quiet", registry->pid(), "entry"},
        {"focus password quiet", registry->pid(), "password"},
        {"focus entry quiet", registry->pid(), "entry"},
        {"focus entry quiet", bus.pid(), nullptr},  // a process no application has
        {"focus none quiet", registry->pid(), nullptr},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(registry->command(step.command));
        activeProcess = step.activeProcess;
        const FocusedElementRead read = accessibility.focusedElement(3000);
        EXPECT_TRUE(read.succeeded) << step.command;
        if (!step.expected) {
            EXPECT_FALSE(read.element) << step.command;
            continue;
        }
        ASSERT_TRUE(read.element) << step.command;
        EXPECT_TRUE(read.element->sameElement(element(*registry, QString::fromLatin1(step.expected))))
            << step.command << ": " << read.element->path.toStdString();
    }
}

// A sandboxed program's window names a process id that no bus connection has.
TEST_F(AtSpiPeerTest, TrackedFocusIsKeptWhenNoApplicationHasTheActiveProcess) {
    const std::unique_ptr<FakePeer> other = startPeer(false);
    ASSERT_TRUE(other);
    accessibility.start();
    ASSERT_TRUE(other->command("focus entry"));
    ASSERT_TRUE(focusReaches(element(*other, QStringLiteral("entry"))));
    ASSERT_TRUE(registry->command("focus entry"));
    const AccessibleElement tracked = element(*registry, QStringLiteral("entry"));
    ASSERT_TRUE(focusReaches(tracked));

    struct Case {
        const char* active;
        std::optional<qint64> processId;
        AccessibleElement expected;
    };
    const Case cases[] = {
        {"unknown", std::nullopt, tracked},
        {"the tracked element's", registry->pid(), tracked},
        {"on no connection", bus.pid(), tracked},
        {"another application's", other->pid(), element(*other, QStringLiteral("entry"))},
    };
    for (const Case& c : cases) {
        activeProcess = c.processId;
        const FocusedElementRead read = accessibility.focusedElement(3000);
        EXPECT_TRUE(read.succeeded) << c.active;
        ASSERT_TRUE(read.element) << c.active;
        EXPECT_TRUE(read.element->sameElement(c.expected))
            << c.active << ": " << read.element->service.toStdString();
    }

    // Once it is no longer FOCUSED the tracked element is stale, sandbox or not.
    ASSERT_TRUE(registry->command("focus none quiet"));
    activeProcess = bus.pid();
    const FocusedElementRead read = accessibility.focusedElement(3000);
    EXPECT_TRUE(read.succeeded);
    EXPECT_FALSE(read.element);
}

TEST_F(AtSpiPeerTest, RestartedBusIsJoinedAgain) {
    accessibility.start();
    ASSERT_TRUE(accessibility.isConnected());
    ASSERT_TRUE(registry->command("focus entry"));
    ASSERT_TRUE(focusReaches(element(*registry, QStringLiteral("entry"))));
    ASSERT_TRUE(accessibility.applicationElement(registry->pid(), 500));
    const QString name = registry->name();

    registry.reset();
    bus.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !accessibility.isConnected(); }, 5000));
    EXPECT_FALSE(accessibility.focusedElement(500).succeeded);

    ASSERT_TRUE(bus.start());
    registry = startPeer(true);
    ASSERT_TRUE(registry);
    // A new bus hands the same unique name to another process, so a stale process id or
    // remembered element would show. Its entry is FOCUSED but sent no event.
    ASSERT_EQ(registry->name(), name);
    ASSERT_TRUE(registry->command("focus entry quiet"));
    EXPECT_FALSE(accessibility.focusedElement(500).succeeded) << "tried again before the interval";

    FocusedElementRead read;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            read = accessibility.focusedElement(500);
            return read.succeeded;
        },
        8000));
    EXPECT_FALSE(read.element) << "the element remembered from the old bus";
    EXPECT_TRUE(accessibility.applicationElement(registry->pid(), 500)) << "process ids of the old bus";
    EXPECT_TRUE(registry->printed(QStringLiteral("event object:state-changed:focused")));
    ASSERT_TRUE(registry->command("focus password"));
    EXPECT_TRUE(focusReaches(element(*registry, QStringLiteral("password"))));
}

}  // namespace
