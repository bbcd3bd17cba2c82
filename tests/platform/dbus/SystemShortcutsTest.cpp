/*
 * Checks the shortcuts in-process, without a bus: how a snippet is titled and shortened for a
 * list, which texts and D-Bus names the errors carry, and what SystemShortcuts does with the
 * preferences and the application. It reaches the application through a callback that returns
 * either the fake or null. Actions answer with an optional error, where nullopt means success;
 * lastTranscript() answers with either a text or an error.
 */
#include "platform/dbus/SystemShortcuts.h"

#include "config/PreferencesFixture.h"
#include "platform/dbus/FakeShortcutActions.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// An empty name gets a substitute title. The subtitle is the body on one line without outer white
// space, cut to 60 characters, and is absent if nothing remains.
TEST(SnippetEntity, TitleAndSubtitle) {
    struct Case {
        QString name, body, title;
        std::optional<QString> subtitle;
    };
    // 100 characters, well past the 60 that a subtitle keeps.
    const QString hundred = QString(100, u'x');
    const Case cases[] = {
        {"", "body", "(untitled)", "body"},
        {" ", "body", " ", "body"},  // not trimmed before the test for emptiness
        {"Sig", "first line\nsecond line", "Sig", "first line second line"},
        {"Long", hundred, "Long", QString(60, u'x')},
        {"Blank", "  \n \t\n  ", "Blank", std::nullopt},
        {"Pad", "\t  hello  \n", "Pad", "hello"},
        // Sixty user-perceived characters, not UTF-16 units: each flag is four units.
        {"Flags", QString::fromUtf8("🇩🇪").repeated(70), "Flags", QString::fromUtf8("🇩🇪").repeated(60)},
    };
    for (const Case& c : cases) {
        const SnippetEntity e{QUuid::createUuid(), c.name, c.body};
        EXPECT_EQ(e.title(), c.title) << c.name.toStdString();
        EXPECT_EQ(e.subtitle(), c.subtitle) << c.name.toStdString();
    }
}

TEST(TalvaronIntentError, TextsAndBusNames) {
    EXPECT_EQ(description(TalvaronIntentError::NoTranscript),
              "No dictations yet. Run a dictation first, then this Shortcut will return its text.");
    EXPECT_EQ(description(TalvaronIntentError::SnippetMissing),
              "That snippet was deleted. Pick a different one or recreate it under Preferences > Snippets.");
    EXPECT_FALSE(description(TalvaronIntentError::AppNotRunning).contains("Applications"));
    for (auto e : {TalvaronIntentError::AppNotRunning, TalvaronIntentError::SnippetMissing,
                   TalvaronIntentError::NoTranscript, TalvaronIntentError::StyleMissing}) {
        // The error crosses the bus as a name and is turned back on the other side, so the two
        // mappings must be exact inverses.
        EXPECT_EQ(intentErrorFromDBusName(dbusErrorName(e)), e);
    }
    EXPECT_EQ(dbusErrorName(TalvaronIntentError::SnippetMissing), "com.talvaron.app.Error.SnippetMissing");
    // An error raised by the bus itself must not be taken for one of ours.
    EXPECT_EQ(intentErrorFromDBusName("org.freedesktop.DBus.Error.AccessDenied"), std::nullopt);
}

class SystemShortcutsTest : public test::PreferencesFixture {
protected:
    test::FakeShortcutActions app;
    bool appAlive = true;
    // The callback reads appAlive when it is called, not when it is made, so a test can let the
    // application vanish after the setup. Declared last because it refers to the two members
    // above.
    SystemShortcuts shortcuts{[this]() -> ShortcutActions* { return appAlive ? &app : nullptr; }};
};

TEST_F(SystemShortcutsTest, PasteReadsTheSnippetsAfresh) {
    Snippet s = Snippet::make("Greeting", "Hello");
    // The other snippet comes first, which puts the one under test at index 1.
    store.setSnippets({Snippet::make("Other", "x"), s});
    const auto entity = shortcuts.suggestedEntities().at(1);

    // The entity was taken before this edit and still describes the old text. Only its id goes
    // into pasteSnippet(), which has to look the body up again.
    s.body = "Hello, edited";
    store.upsertSnippet(s);
    EXPECT_EQ(shortcuts.pasteSnippet(entity.id), std::nullopt);
    ASSERT_EQ(app.pasted.size(), 1);
    EXPECT_EQ(app.pasted[0].body, "Hello, edited");

    store.removeSnippet(s.id);
    EXPECT_EQ(shortcuts.pasteSnippet(entity.id), TalvaronIntentError::SnippetMissing);
    // The count has not moved, so the deleted snippet was not pasted from the old entity.
    EXPECT_EQ(app.pasted.size(), 1);
}

TEST_F(SystemShortcutsTest, EntityQueryKeepsStoredOrderAndDropsUnknownIds) {
    const Snippet a = Snippet::make("A", "a"), b = Snippet::make("B", "b");
    store.setSnippets({a, b});
    // Asked for as b, unknown, a; the answer is a, b. The order comes from the store, and the
    // unknown id is left out without an error.
    const auto found = shortcuts.entities({b.id, QUuid::createUuid(), a.id});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].id, a.id);
    EXPECT_EQ(found[1].id, b.id);
}

TEST_F(SystemShortcutsTest, LastTranscriptAndStart) {
    // std::get throws if the variant holds the other alternative, so this checks the kind of
    // answer as well as its value.
    EXPECT_EQ(std::get<TalvaronIntentError>(shortcuts.lastTranscript()), TalvaronIntentError::NoTranscript);
    app.lastTranscript = "newest";
    EXPECT_EQ(std::get<QString>(shortcuts.lastTranscript()), "newest");
    EXPECT_EQ(shortcuts.startDictation(), std::nullopt);
    EXPECT_EQ(shortcuts.startDictation(), std::nullopt);
    EXPECT_EQ(app.starts, 2);
}

TEST_F(SystemShortcutsTest, EveryShortcutFailsWhenTheApplicationIsGone) {
    const Snippet s = Snippet::make("A", "a");
    store.setSnippets({s});
    app.lastTranscript = "text";
    // The snippet exists and a transcript is set, so the missing application is the only reason
    // left for the calls to fail.
    appAlive = false;
    EXPECT_EQ(shortcuts.startDictation(), TalvaronIntentError::AppNotRunning);
    EXPECT_EQ(shortcuts.pasteSnippet(s.id), TalvaronIntentError::AppNotRunning);
    EXPECT_EQ(std::get<TalvaronIntentError>(shortcuts.lastTranscript()), TalvaronIntentError::AppNotRunning);
    EXPECT_EQ(app.starts, 0);
    EXPECT_TRUE(app.pasted.isEmpty());
}

}  // namespace
}  // namespace tv
