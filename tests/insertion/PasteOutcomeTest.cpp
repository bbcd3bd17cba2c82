/*
 * Checks how a paste is judged from two looks at the focused element, one before and one after it.
 * capture() takes a look: the application from the workspace; role, value and editability from the
 * accessibility tree; and a second try in enhanced mode for listed programs. outcome() compares
 * two looks and reports the text as inserted, as left on the clipboard, or as unknown. Without
 * accessibility permission capture() still names the application but reads no element.
 */
#include "insertion/AccessibilityOutcomeDetector.h"
#include "support/FakeAccessibility.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using Outcome = PasteOutcomeDetector::Outcome;
using Snapshot = PasteOutcomeDetector::Snapshot;
using test::FakeAccessibility;
using test::FakeNode;
using test::FakeWorkspace;

class PasteOutcomeTest : public ::testing::Test {
protected:
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    QList<int> pauses;
    // Pauses are recorded instead of slept, so the wait before a retry can be checked exactly and
    // costs no time.
    AccessibilityOutcomeDetector detector{accessibility, workspace, [this](int ms) { pauses.append(ms); }};

    // The process ID matters in the enhanced-mode test, where it must equal the one whose focus
    // the fake hides.
    void frontmost(const QString& bundle, qint64 pid = 77) {
        workspace.frontmost = RunningApplication{bundle, QStringLiteral("App"), pid};
    }
};

// The cases fix an order of decisions. No application in either look means the clipboard, even
// when untrusted; then missing permission gives Unknown; then a missing focus, an editable field
// or a changed value counts as inserted. What remains is an unchanged, read-only element: a text
// role such as "entry" or "document web" gives CopiedToClipboard, a button or canvas gives
// Inserted. Moving a check up or down changes the answer where two of them apply.
TEST_F(PasteOutcomeTest, JudgementTable) {
    const QString app = QStringLiteral("org.example.app");
    // Editable is given separately from the role because a text role does not imply it: "entry"
    // with editable false is a read-only text.
    auto look = [&](std::optional<QString> role, std::optional<QString> value, bool editable, bool focused = true) {
        return Snapshot{app, std::move(role), std::move(value), editable, focused};
    };
    // Would count as an inserted paste by its editable field, so these cases show that the missing
    // application is looked at first.
    const Snapshot noApp{std::nullopt, QStringLiteral("entry"), QStringLiteral("a"), true, true};
    struct Case {
        const char* name;
        Snapshot before, after;
        bool trusted;
        Outcome expected;
    };
    // Inserted is also the answer where there is no evidence either way, as with an unchanged
    // editable field. CopiedToClipboard needs a text role, taken from the look before and, if that
    // has none, from the look after: nullopt then "entry" is judged as "entry", while "canvas"
    // then "entry" is judged as "canvas".
    const Case cases[] = {
        {"no application in either look", noApp, noApp, true, Outcome::CopiedToClipboard},
        {"no application, untrusted", noApp, noApp, false, Outcome::CopiedToClipboard},
        {"untrusted now", look("entry", "a", false), look("entry", "a", false), false, Outcome::Unknown},
        {"no focused element in either look", look({}, {}, false, false), look({}, {}, false, false), true,
         Outcome::Inserted},
        {"focus lost after the paste", look("document web", "a", false), look({}, {}, false, false), true,
         Outcome::Inserted},
        {"editable field, value unchanged", look("entry", "hi", true), look("entry", "hi", true), true,
         Outcome::Inserted},
        {"editable field, value changed", look("entry", "hi", true), look("entry", "hi there", true), true,
         Outcome::Inserted},
        {"read-only web page, same value", look("document web", "page", false),
         look("document web", "page", false), true, Outcome::CopiedToClipboard},
        {"read-only text changed anyway", look("text", "a", false), look("text", "ab", false), true,
         Outcome::Inserted},
        {"button or canvas", look("push button", {}, false), look("push button", {}, false), true,
         Outcome::Inserted},
        {"role read only after the paste", look({}, "a", false), look("entry", "a", false), true,
         Outcome::CopiedToClipboard},
        {"before role wins over after role", look("canvas", "a", false), look("entry", "a", false), true,
         Outcome::Inserted},
    };
    for (const Case& c : cases) {
        // Permission is not part of a snapshot. outcome() asks for it when it judges, so the same
        // two looks can give different answers.
        accessibility.trusted = c.trusted;
        EXPECT_EQ(detector.outcome(c.before, c.after), c.expected) << c.name;
    }
}

TEST_F(PasteOutcomeTest, CaptureReadsTheFocusedElement) {
    frontmost(QStringLiteral("org.gnome.TextEditor"));
    accessibility.add("/field", FakeNode{QStringLiteral("text"), QStringLiteral("draft"), {}, {}, {}, true});
    accessibility.focused = QStringLiteral("/field");
    // The caller's bundle is a fallback; the frontmost application has an identifier here, so the
    // argument must be ignored.
    const Snapshot snapshot = detector.capture(QStringLiteral("ignored.caller.bundle"));
    EXPECT_EQ(snapshot.bundleIdentifier, QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(snapshot.role, QStringLiteral("text"));
    EXPECT_EQ(snapshot.value, QStringLiteral("draft"));
    EXPECT_TRUE(snapshot.isEditable);
    EXPECT_TRUE(snapshot.hasFocusedElement);
    for (const auto& read : accessibility.reads) EXPECT_EQ(read.second, 500) << read.first.toStdString();

    // Settable value alone also counts as editable; a text role alone does not.
    accessibility.nodes["/field"].rangeSettable = false;
    accessibility.nodes["/field"].valueSettable = true;
    EXPECT_TRUE(detector.capture(std::nullopt).isEditable);
    accessibility.nodes["/field"].valueSettable = false;
    EXPECT_FALSE(detector.capture(std::nullopt).isEditable);
}

TEST_F(PasteOutcomeTest, CaptureWithoutTrustOrApplication) {
    accessibility.add("/field", FakeNode{QStringLiteral("entry"), QStringLiteral("x"), {}, {}, {}, true});
    accessibility.focused = QStringLiteral("/field");

    // No frontmost application: the caller's bundle is carried.
    Snapshot snapshot = detector.capture(QStringLiteral("org.example.caller"));
    EXPECT_EQ(snapshot.bundleIdentifier, QStringLiteral("org.example.caller"));
    EXPECT_TRUE(snapshot.hasFocusedElement);

    // A frontmost application without an identifier also leaves the caller's.
    workspace.frontmost = RunningApplication{std::nullopt, QStringLiteral("xterm"), 9};
    EXPECT_EQ(detector.capture(QStringLiteral("org.example.caller")).bundleIdentifier,
              QStringLiteral("org.example.caller"));

    accessibility.trusted = false;
    // The two captures above have already read the focus. Starting from zero lets the check below
    // prove that an untrusted capture does not ask for it at all.
    accessibility.focusReads = 0;
    frontmost(QStringLiteral("org.example.app"));
    const Snapshot before = detector.capture(std::nullopt);
    EXPECT_EQ(before.bundleIdentifier, QStringLiteral("org.example.app"));
    EXPECT_FALSE(before.hasFocusedElement);
    EXPECT_FALSE(before.isEditable);
    EXPECT_EQ(before.role, std::nullopt);
    EXPECT_EQ(accessibility.focusReads, 0);
    // The application is known in both looks, so the verdict gets past the no-application rule and
    // ends at the missing permission.
    EXPECT_EQ(detector.outcome(before, detector.capture(std::nullopt)), Outcome::Unknown);
}

TEST_F(PasteOutcomeTest, EnhancedModeRetryOnlyForListedApplications) {
    accessibility.add("/field", FakeNode{QStringLiteral("entry"), QStringLiteral("x"), {}, {}, {}, true});
    accessibility.focused = QStringLiteral("/field");

    // A listed program shows no focus until switched; one retry after 30 ms finds it.
    frontmost(QStringLiteral("slack"), 31);
    accessibility.hiddenUntilEnhanced = 31;
    Snapshot snapshot = detector.capture(std::nullopt);
    EXPECT_TRUE(snapshot.hasFocusedElement);
    EXPECT_EQ(accessibility.enhancedRequests, QList<qint64>{31});
    EXPECT_EQ(pauses, QList<int>{30});
    // One read that finds nothing and one after the switch: the retry happens once and does not
    // loop.
    EXPECT_EQ(accessibility.focusReads, 2);

    // A failed retry leaves no element.
    accessibility.enhancedRequests.clear();
    // Now the focus read fails as well, so switching the program to enhanced mode cannot bring the
    // field into view.
    accessibility.focusReadFails = true;
    accessibility.hiddenRead = FocusedElementRead{};
    EXPECT_FALSE(detector.capture(std::nullopt).hasFocusedElement);

    // A program off the list gets no second read.
    accessibility.focusReadFails = false;
    // Cleared so that the count of 1 below belongs to this capture alone.
    accessibility.focusReads = 0;
    pauses.clear();
    frontmost(QStringLiteral("org.gnome.TextEditor"), 32);
    accessibility.hiddenUntilEnhanced = 32;
    snapshot = detector.capture(std::nullopt);
    EXPECT_FALSE(snapshot.hasFocusedElement);
    EXPECT_EQ(accessibility.focusReads, 1);
    EXPECT_TRUE(pauses.isEmpty());
}

}  // namespace
}  // namespace tv
