// The settings window as the application object opens and wires it: from the tray menu, from a
// message that names a section, and with the connection tests behind its buttons.
#include "app/AppDelegateFixture.h"

#include "app/ConnectionTests.h"
#include "config/Uuid.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace tv::test {
namespace {

QAction* action(const QMenu* menu, const QString& prefix) {
    for (QAction* a : menu->actions())
        if (a->text().startsWith(prefix)) return a;
    return nullptr;
}

class PreferencesWiring : public AppDelegateFixture {
protected:
    QAction* menuItem(const QString& prefix) {
        menu().rebuildMenu();
        return action(menu().menu(), prefix);
    }
};

TEST_F(PreferencesWiring, TheMenuItemOpensOneWindowThatKeepsItsSection) {
    launch();
    QAction* item = menuItem("Preferences...");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    item->trigger();
    PreferencesWindow* window = app->preferencesWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Talvaron Preferences"));
    EXPECT_EQ(window->section(), PreferencesSection::General);
    ASSERT_NE(window->pane(), nullptr);
    EXPECT_NE(window->pane()->findChild<QWidget*>(QStringLiteral("launchAtLogin")), nullptr)
        << "the General pane, not its stub";

    window->select(PreferencesSection::Recording);
    window->close();
    EXPECT_FALSE(window->isVisible());
    menuItem("Preferences...")->trigger();
    EXPECT_EQ(app->preferencesWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->section(), PreferencesSection::Recording);
}

// Every "Open Preferences > …" message leads to its section when the user clicks it in the menu.
TEST_F(PreferencesWiring, AMessageNamingASectionOpensThatSection) {
    launch();
    struct Case {
        QString message;
        std::optional<PreferencesSection> section;
    };
    const Case cases[] = {
        {"Deepgram API key missing. Open Preferences > ASR Service.", PreferencesSection::AsrService},
        {"No hotkeys are bound yet. Open Preferences > LLM Style and pick a key.", PreferencesSection::Presets},
        {"Transcription failed: timeout", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        if (app->preferencesWindow()) app->preferencesWindow()->select(PreferencesSection::General);
        if (app->preferencesWindow()) app->preferencesWindow()->hide();
        menu().setLastError(c.message, std::nullopt);
        QAction* line = menuItem(QStringLiteral("\u26A0 "));
        ASSERT_NE(line, nullptr);
        line->trigger();
        EXPECT_FALSE(menu().lastError().has_value());
        if (c.section) {
            ASSERT_NE(app->preferencesWindow(), nullptr);
            EXPECT_TRUE(app->preferencesWindow()->isVisible());
            EXPECT_EQ(app->preferencesWindow()->section(), *c.section);
        } else {
            EXPECT_TRUE(!app->preferencesWindow() || !app->preferencesWindow()->isVisible());
        }
    }
}

// The buttons reach the application's connection tests: with no key stored, the Deepgram test
// answers with the test's own sentence, after "Testing...".
TEST_F(PreferencesWiring, ConnectionTestsAnswerThroughTheApplication) {
    launch();
    app->showPreferences();
    PreferencesViewModel* model = app->preferencesModel();
    ASSERT_NE(model, nullptr);
    const std::optional<QString> expected =
        ConnectionTests::missingSpeechCredential(Provider::Deepgram, PreferencesStore::shared());
    ASSERT_TRUE(expected.has_value());
    model->runDeepgramASRConnectionTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->deepgramASRTestResult() == expected; }, 5000))
        << model->deepgramASRTestResult().value_or("none").toStdString();
}

// A key typed just before the window closes is stored at the close, before any pause: the model
// lives on with the application, and its end would come too late.
TEST_F(PreferencesWiring, ClosingTheWindowStoresAKeyTypedJustBefore) {
    launch();
    app->showPreferences();
    PreferencesViewModel* model = app->preferencesModel();
    ASSERT_NE(model, nullptr);
    const QUuid endpoint = model->addEndpoint({"custom", "Custom", "", "m"});
    struct Case {
        const char* name;
        Binding<QString> field;
        QString account;
    };
    const Case cases[] = {
        {"a speech key", model->credentialBinding("deepgramAPIKey"), "deepgramAPIKey"},
        {"an endpoint's key", model->endpointBinding(endpoint, &OpenAICompatEndpoint::apiKey),
         uuidString(endpoint)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app->showPreferences();
        c.field.write(QStringLiteral("typed-") + c.account);
        app->preferencesWindow()->close();
        // No event was handled since the keystroke: only the close can have written it.
        ASSERT_TRUE(PreferencesStore::shared().finishCredentialWrites(std::chrono::seconds(10)));
        EXPECT_EQ(credentials->items().value(c.account), c.field.value());
    }
}

// The Setup Check rows ask the session's own capture and accessibility, afresh at each showing
// (on a worker: the rows show the answer once it is in).
TEST_F(PreferencesWiring, SetupCheckAsksTheSessionsMicrophoneAndAccessibility) {
    launch();
    app->showPreferences();
    PreferencesWindow* window = app->preferencesWindow();
    const auto ready = [&](const char* row) {
        auto* icon = window->pane()->findChild<QLabel*>(QStringLiteral("readiness.%1.icon").arg(row));
        return icon && icon->accessibleName() == QStringLiteral("Ready");
    };
    window->select(PreferencesSection::SetupCheck);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ready("microphone") && ready("accessibility"); }, 5000));

    capture->setInputs({});
    accessibility.trusted = false;
    window->select(PreferencesSection::General);
    window->select(PreferencesSection::SetupCheck);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ready("microphone") && !ready("accessibility"); }, 5000));
}

}  // namespace
}  // namespace tv::test
