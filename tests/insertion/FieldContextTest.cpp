/*
 * Exercises how the text around the caret is found and cut. The first tests work on plain context
 * values: splitting a text at a range, choosing the text to edit, cutting out a substring. The
 * fixture tests run capture() against a fake accessibility tree: the application comes from the
 * workspace, the search starts at the focused element and goes on to the focused window, and
 * listed programs get a second try in enhanced mode. The fakes are arranged before capture(), and
 * the reads, requests and pauses they recorded are checked after it.
 */
#include "insertion/FieldContextReader.h"
#include "support/FakeAccessibility.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::FakeAccessibility;
using test::FakeNode;
using test::FakeWorkspace;
using Range = AXFieldContext::Range;

// Leaves selectedText unset, so the preceding and following text in these cases can come from the
// value and the range alone. Location and length are UTF-16 units, as in QString.
AXFieldContext field(const QString& text, qsizetype location, qsizetype length = 0) {
    AXFieldContext context;
    context.fullValue = text;
    context.selectedRange = Range{location, length};
    return context;
}

TEST(FieldContextText, AroundTheSelection) {
    const QString thirty = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ");
    const QString emoji = QStringLiteral("👩‍💻");  // four code points, five UTF-16 units
    const QString longText = QString(600, QLatin1Char('x')) + QStringLiteral("END");
    struct Case {
        const char* name;
        AXFieldContext context;
        // Counts characters as a reader sees them, not UTF-16 units. In "ab" plus the emoji the
        // caret sits at 2 + 5 = 7, and a limit of 2 gives "b" and the whole emoji, six units in
        // all.
        int maxChars;
        std::optional<QString> preceding, following;
    };
    // Out-of-range positions are clamped, split characters are refused. Location 45 in a text of
    // 30 becomes 30, so everything precedes the caret. Range {-4, 2} ends at -2, which becomes 0,
    // so the whole text follows. In "a😀b" the pair takes units 1 and 2, so an edge at 2 cuts it
    // and that side gives nullopt; with {0, 2} the start is still valid and the preceding text is
    // an empty string.
    const Case cases[] = {
        {"caret at 10 of 30", field(thirty, 10), 500, thirty.left(10), thirty.mid(10)},
        {"selection excluded", field(thirty, 10, 5), 500, thirty.left(10), thirty.mid(15)},
        {"only the nearest characters", field(longText, 600), 500, QString(500, QLatin1Char('x')),
         QStringLiteral("END")},
        {"following cut to its first characters", field(longText, 0), 2, QString(), QStringLiteral("xx")},
        {"emoji counts as one character", field(QStringLiteral("ab") + emoji, 7), 2,
         QStringLiteral("b") + emoji, QString()},
        {"combining mark stays with its letter", field(QStringLiteral("xe\u0301"), 3), 1,
         QStringLiteral("e\u0301"), QString()},
        {"stale range clamped to the end", field(thirty, 45, 3), 500, thirty, QString()},
        {"negative location clamped to the start", field(thirty, -4, 2), 500, QString(), thirty},
        {"caret inside a surrogate pair", field(QStringLiteral("a😀b"), 2), 500, std::nullopt, std::nullopt},
        {"selection ending inside a surrogate pair", field(QStringLiteral("a😀b"), 0, 2), 500, QString(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.context.precedingText(c.maxChars), c.preceding) << c.name;
        EXPECT_EQ(c.context.followingText(c.maxChars), c.following) << c.name;
    }
    // Without a range there is no caret to split at, and without a text nothing to split. Both
    // give nullopt, which callers can tell from the empty string at either end of a field.
    AXFieldContext noRange;
    noRange.fullValue = thirty;
    EXPECT_EQ(noRange.precedingText(500), std::nullopt);
    AXFieldContext noText;
    noText.selectedRange = Range{0, 0};
    EXPECT_EQ(noText.followingText(200), std::nullopt);
}

// An empty selection counts as no selection and gives way to the whole value. An empty value in
// turn gives nullopt, so the result is never an empty string here.
TEST(FieldContextText, EditTargetPrefersTheSelection) {
    AXFieldContext context = field(QStringLiteral("whole"), 0, 3);
    context.selectedText = QStringLiteral("who");
    EXPECT_EQ(context.editTarget(), QStringLiteral("who"));
    context.selectedText = QString();
    EXPECT_EQ(context.editTarget(), QStringLiteral("whole"));
    context.fullValue = QString();
    EXPECT_EQ(context.editTarget(), std::nullopt);
}

// Stricter than the split around the caret: nothing is clamped. "a😀b" has four units, so {3, 2}
// would end at 5 and is refused, as are a negative start and {2, 1}, which begins in the middle of
// the pair.
TEST(FieldContextText, SubstringForRange) {
    const std::optional<QString> text = QStringLiteral("a😀b");
    EXPECT_EQ(substringForRange(text, {1, 2}), QStringLiteral("😀"));
    EXPECT_EQ(substringForRange(text, {0, 4}), text);
    EXPECT_EQ(substringForRange(text, {2, 1}), std::nullopt);
    EXPECT_EQ(substringForRange(text, {3, 2}), std::nullopt);
    EXPECT_EQ(substringForRange(text, {-1, 1}), std::nullopt);
    EXPECT_EQ(substringForRange(std::nullopt, {0, 0}), std::nullopt);
}

class FieldContextReaderTest : public ::testing::Test {
protected:
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    QList<int> pauses;
    // The reader gets its waiting as a function, so the test records the requested milliseconds
    // and no time passes. The fakes are declared above it because members are initialised in order
    // of declaration.
    FieldContextReader reader{accessibility, workspace, [this](int ms) { pauses.append(ms); }};

    void SetUp() override { workspace.frontmost = RunningApplication{"org.example.editor", "Editor", 50}; }

    // The default for selected is an empty string, meaning the read worked and nothing is
    // selected. Passing nullopt stands for a selected-text read that gives nothing, which sends
    // the reader to its fallback.
    static FakeNode entry(const QString& value, Range range, std::optional<QString> selected = QString()) {
        FakeNode node{QStringLiteral("entry"), value};
        node.selectedRange = AccessibleRange{range.location, range.length};
        node.selectedText = std::move(selected);
        node.rangeSettable = true;
        return node;
    }
};

TEST_F(FieldContextReaderTest, CaretInAFocusedField) {
    const QString thirty = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ");
    // A text role alone makes the element the result; the editable child below is never read.
    FakeNode field = entry(thirty, {10, 0});
    field.rangeSettable = false;
    field.children = {QStringLiteral("/field/1")};
    accessibility.add("/field", field);
    accessibility.add("/field/1", entry(QStringLiteral("child"), {0, 0}));
    accessibility.focused = QStringLiteral("/field");

    const AXFieldContext context = reader.capture();
    EXPECT_EQ(context.bundleID, QStringLiteral("org.example.editor"));
    EXPECT_EQ(context.appName, QStringLiteral("Editor"));
    EXPECT_EQ(context.fullValue, thirty);
    EXPECT_EQ(context.selectedRange, (Range{10, 0}));
    EXPECT_EQ(context.selectedText, QString());
    EXPECT_FALSE(context.hasSelection());
    EXPECT_EQ(context.precedingText(500), thirty.left(10));
    EXPECT_EQ(context.followingText(200), thirty.mid(10));
    EXPECT_EQ(accessibility.readsOf("/field/1"), 0);
}

TEST_F(FieldContextReaderTest, SelectedTextFallsBackToTheRange) {
    // No selected-text read: a positive range is cut from the value.
    FakeNode node = entry(QStringLiteral("hello world"), {6, 5}, std::nullopt);
    accessibility.add("/field", node);
    accessibility.focused = QStringLiteral("/field");
    EXPECT_EQ(reader.capture().selectedText, QStringLiteral("world"));

    // No value either: the whole text and the selection come from ranged reads.
    node.value.reset();
    // With the value gone, this is the text that the fake serves to ranged reads.
    node.text = QStringLiteral("hello world");
    accessibility.add("/field", node);
    AXFieldContext context = reader.capture();
    EXPECT_EQ(context.fullValue, QStringLiteral("hello world"));
    EXPECT_EQ(context.selectedText, QStringLiteral("world"));

    // A range past the end of the text gives no selected text, but stays recorded.
    node.selectedRange = AccessibleRange{20, 3};
    accessibility.add("/field", node);
    context = reader.capture();
    EXPECT_EQ(context.selectedText, std::nullopt);
    EXPECT_EQ(context.selectedRange, (Range{20, 3}));
    // The recorded location 20 is past the 11 units of "hello world" and is clamped to 11 when the
    // text is split: everything precedes it and nothing follows.
    EXPECT_EQ(context.precedingText(500), QStringLiteral("hello world"));
    EXPECT_EQ(context.followingText(200), QString());
}

TEST_F(FieldContextReaderTest, DepthFirstSearchBelowAFocusedContainer) {
    accessibility.add("/group", FakeNode{QStringLiteral("scroll pane")});
    accessibility.focused = QStringLiteral("/group");
    // Returns the path of the lowest node. The loop below uses it to leave the leaf out and to
    // require 300 on the reads of the containers passed on the way down.
    const QString leaf = accessibility.addChain("/group", 4, entry("four down", {0, 0}));
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("four down"));
    for (const auto& read : accessibility.reads) {
        if (read.first.startsWith("/group") && read.first != leaf) {
            EXPECT_EQ(read.second, 300) << read.first.toStdString();
        }
    }

    // Nine levels below the container is one too deep, and the window has nothing either.
    accessibility.nodes.clear();
    // The focus still points at "/group" from above, so exchanging the nodes is enough to give the
    // reader a new tree.
    accessibility.add("/group", FakeNode{QStringLiteral("scroll pane")});
    accessibility.addChain("/group", 9, entry("too deep", {0, 0}));
    EXPECT_EQ(reader.capture().fullValue, std::nullopt);

    // Eight levels down is still found.
    accessibility.nodes.clear();
    accessibility.add("/group", FakeNode{QStringLiteral("scroll pane")});
    accessibility.addChain("/group", 8, entry("eight down", {0, 0}));
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("eight down"));
}

TEST_F(FieldContextReaderTest, FocusedWindowWhenFocusCannotBeRead) {
    accessibility.focusReadFails = true;
    // The way to the window runs by process ID: 50, set for the frontmost application in SetUp,
    // leads to "/app", and "/app" to its focused window.
    accessibility.applications.insert(50, "/app");
    accessibility.add("/app");
    accessibility.focusedWindows.insert("/app", "/window");
    accessibility.add("/window", FakeNode{QStringLiteral("frame")});
    accessibility.addChain("/window", 2, entry("in the window", {2, 0}));
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("in the window"));

    // Focus read, but nothing text-capable below it: the window is searched after all.
    accessibility.focusReadFails = false;
    accessibility.add("/button", FakeNode{QStringLiteral("push button")});
    accessibility.focused = QStringLiteral("/button");
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("in the window"));
    // Third way into the window search: the focus read works but reports no focused element.
    accessibility.focused.reset();
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("in the window"));

    // Without a frontmost application nothing is searched.
    workspace.frontmost.reset();
    // The focus is made unreadable too, which leaves the window as the one place to look; with no
    // process ID to find it by, the result stays empty.
    accessibility.focusReadFails = true;
    const AXFieldContext context = reader.capture();
    EXPECT_EQ(context.bundleID, std::nullopt);
    EXPECT_EQ(context.fullValue, std::nullopt);
}

TEST_F(FieldContextReaderTest, EnhancedModeRetryForListedPrograms) {
    workspace.frontmost = RunningApplication{"discord", "Discord", 61};
    accessibility.add("/field", entry("message", {7, 0}));
    accessibility.focused = QStringLiteral("/field");
    // The fake hides the focus until enhanced mode is requested for this process ID, so the first
    // read finds nothing. The exact lists below require one request and one pause of 30 ms before
    // the second try.
    accessibility.hiddenUntilEnhanced = 61;
    EXPECT_EQ(reader.capture().fullValue, QStringLiteral("message"));
    EXPECT_EQ(accessibility.enhancedRequests, QList<qint64>{61});
    EXPECT_EQ(pauses, QList<int>{30});

    // A program off the list is not switched; the capture finds nothing.
    accessibility.enhancedRequests.clear();
    pauses.clear();
    workspace.frontmost = RunningApplication{"org.example.other", "Other", 62};
    accessibility.hiddenUntilEnhanced = 62;
    EXPECT_EQ(reader.capture().fullValue, std::nullopt);
    EXPECT_TRUE(accessibility.enhancedRequests.isEmpty());
    EXPECT_TRUE(pauses.isEmpty());
}

// Identifier and name come from the workspace and need no accessibility permission, so they are
// still filled in. The empty list of reads shows that the elements were not even asked, rather
// than read and then dropped.
TEST_F(FieldContextReaderTest, WithoutTrustOnlyTheApplication) {
    accessibility.trusted = false;
    accessibility.add("/field", entry("secret", {0, 0}));
    accessibility.focused = QStringLiteral("/field");
    const AXFieldContext context = reader.capture();
    EXPECT_EQ(context.bundleID, QStringLiteral("org.example.editor"));
    EXPECT_EQ(context.appName, QStringLiteral("Editor"));
    EXPECT_EQ(context.fullValue, std::nullopt);
    EXPECT_EQ(context.selectedRange, std::nullopt);
    EXPECT_EQ(context.selectedText, std::nullopt);
    EXPECT_TRUE(accessibility.reads.isEmpty());
}

}  // namespace
}  // namespace tv
