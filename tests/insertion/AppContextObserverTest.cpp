/*
 * Checks which application is reported as the user's target when the program's own window may be
 * on top. One observer is built on one fake workspace, and the loop changes that workspace between
 * cases, so the observer has to look at it anew on each snapshot() call. Frontmost and stacking
 * are set together; otherwise a case would inherit half of the previous one.
 */
#include "insertion/AppContextObserver.h"
#include "support/FakeAccessibility.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(AppContextObserver, SkipsThisProcess) {
    test::FakeWorkspace workspace;
    const AppContextObserver observer(workspace);
    const RunningApplication own{QStringLiteral("com.talvaron.app"), QStringLiteral("Talvaron"), workspace.ownPid};
    // Has neither the program's usual identifier nor a name, so the process ID is what marks it as
    // our own.
    const RunningApplication ownUnnamed{QStringLiteral("talvaron"), std::nullopt, workspace.ownPid};
    const RunningApplication editor{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), 10};
    const RunningApplication terminal{QStringLiteral("xterm"), QStringLiteral("XTerm"), 11};
    const RunningApplication anonymous{std::nullopt, QStringLiteral("Nameless"), 12};
    // The reverse case: the process ID differs, and the matching identifier alone must be enough
    // to skip it.
    const RunningApplication ownIdOtherPid{QStringLiteral("com.talvaron.app"), QStringLiteral("Talvaron"), 13};
    struct Case {
        const char* name;
        std::optional<RunningApplication> frontmost;
        // Topmost first: with own in front, {own, terminal, editor} gives the terminal, not the
        // editor.
        QList<RunningApplication> stacking;
        AppContextSnapshot expected;
    };
    const Case cases[] = {
        {"an editor in front", editor, {editor, terminal}, {editor.bundleID, editor.localizedName}},
        {"own window in front: topmost other", own, {own, terminal, editor}, {terminal.bundleID, terminal.localizedName}},
        {"own window without our id", ownUnnamed, {ownUnnamed, editor}, {editor.bundleID, editor.localizedName}},
        {"own identifier in another process", ownIdOtherPid, {ownIdOtherPid, editor},
         {editor.bundleID, editor.localizedName}},
        {"own window and nothing else", own, {own}, {}},
        {"no window at all", std::nullopt, {}, {}},
        {"no active window: topmost", std::nullopt, {terminal, editor}, {terminal.bundleID, terminal.localizedName}},
        {"a program without identifier", anonymous, {anonymous}, {std::nullopt, QStringLiteral("Nameless")}},
    };
    for (const Case& c : cases) {
        workspace.frontmost = c.frontmost;
        workspace.stacking = c.stacking;
        EXPECT_EQ(observer.snapshot(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tv
