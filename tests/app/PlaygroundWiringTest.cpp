// The playground as the application wires it: one store for the process, kept across sections
// and window closes, with the real runner behind the lanes.
#include "app/AppDelegateFixture.h"

#include "settings/PlaygroundStore.h"
#include "settings/PreferencesWindow.h"
#include "settings/WindowTestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class PlaygroundWiring : public AppDelegateFixture {};

TEST_F(PlaygroundWiring, TheStoreOutlivesThePaneAndRunsThroughTheRealRunner) {
    launch();
    app->openPreferences();
    PreferencesWindow* window = app->preferencesWindow();
    ASSERT_NE(window, nullptr);
    window->select(PreferencesSection::Playground);
    auto* input = window->pane()->findChild<QPlainTextEdit*>(QStringLiteral("playgroundInput"));
    ASSERT_NE(input, nullptr) << "the playground pane, not its stub";
    input->setFocus();
    typeText(input, QStringLiteral("hello"));

    window->select(PreferencesSection::General);
    window->close();
    app->openPreferences();
    window->select(PreferencesSection::Playground);
    input = window->pane()->findChild<QPlainTextEdit*>(QStringLiteral("playgroundInput"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->toPlainText(), QStringLiteral("hello"));
    EXPECT_EQ(app->playground().inputText(), QStringLiteral("hello"));

    // A provider the runner does not know: the real runner's own refusal comes back.
    PlaygroundStore& store = app->playground();
    PlaygroundLaneState lane = store.lane(PlaygroundStore::Lane::A);
    lane.llmSelection = LLMSelection{QStringLiteral("nope"), std::nullopt};
    store.setLane(PlaygroundStore::Lane::A, lane);
    auto* run = window->pane()->findChild<QPushButton*>(QStringLiteral("lane.A.run"));
    ASSERT_NE(run, nullptr);
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store.lane(PlaygroundStore::Lane::A).status.kind == PlaygroundLaneStatus::Kind::Failed; }, 5000));
    EXPECT_EQ(store.lane(PlaygroundStore::Lane::A).status.message,
              QStringLiteral("That LLM destination isn't usable right now (missing keys / model)."));
}

}  // namespace
}  // namespace tv::test
