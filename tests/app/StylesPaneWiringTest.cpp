// A hot key chosen in the Styles pane of the application's own settings window reaches the
// application's hot-key managers: the new key starts a dictation, a muted style registers none,
// and a key X11 cannot grab is taken and reported by its manager.
#include "app/AppDelegateFixture.h"

#include "settings/PreferencesWindow.h"
#include "settings/controls/HotKeyPickerField.h"
#include "shell/HotKeyManager.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class StylesPaneWiring : public AppDelegateFixture {
protected:
    QWidget* stylesPane() {
        app->showPreferences();
        PreferencesWindow* window = app->preferencesWindow();
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        window->select(PreferencesSection::Presets);
        return window->pane();
    }
    // Opens the style's row and picks a key from its menu, as the menu's entry does.
    void pick(QWidget* pane, const QString& style, HotKeyPreset key) {
        auto* header = pane->findChild<QWidget*>("style." + style + ".header");
        ASSERT_NE(header, nullptr);
        if (!pane->findChild<QWidget*>("style." + style + ".detail")) QTest::keyClick(header, Qt::Key_Space);
        auto* picker = pane->findChild<HotKeyPickerField*>("style." + style + ".hotKey");
        ASSERT_NE(picker, nullptr);
        emit picker->menu()->aboutToShow();  // the menu is built as it opens
        QAction* entry = picker->menu()->findChild<QAction*>("preset:" + rawValue(key));
        ASSERT_NE(entry, nullptr);
        entry->trigger();
    }
    HotKeyManager* manager(const QString& style) { return app->hotKeyManagers().value(style); }
};

TEST_F(StylesPaneWiring, AKeyPickedInThePaneIsRegisteredByTheApplication) {
    launch();
    QWidget* pane = stylesPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(manager("builtin:edit"), nullptr);

    pick(pane, "builtin:edit", HotKeyPreset::CommandSpace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager("builtin:edit") != nullptr; }, 1000));
    EXPECT_EQ(manager("builtin:edit")->binding(), HotKeyBinding::preset(HotKeyPreset::CommandSpace));
    EXPECT_EQ(manager("builtin:edit")->style(), HotKeyTriggerStyle::SingleTap);
    tap(HotKeyPreset::CommandSpace);
    EXPECT_TRUE(app->isRecording());
    tap(HotKeyPreset::CommandSpace);
    ASSERT_TRUE(waitForCycleEnd());

    // The checkbox mutes it: no registration, the key is kept.
    auto* indicator = pane->findChild<QAbstractButton*>("style.builtin:edit.indicator");
    ASSERT_NE(indicator, nullptr);
    indicator->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager("builtin:edit") == nullptr; }, 1000));
    EXPECT_EQ(hotKey(style(PolishPreset::Edit)), HotKeyBinding::preset(HotKeyPreset::CommandSpace));
    indicator->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager("builtin:edit") != nullptr; }, 1000));

    // No Fn key on X11: the choice is stored, and the manager says why it is not installed.
    pick(pane, "builtin:edit", HotKeyPreset::Fn);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return manager("builtin:edit") && manager("builtin:edit")->binding().presetValue() == HotKeyPreset::Fn; },
        1000));
    EXPECT_FALSE(manager("builtin:edit")->isInstalled());
    EXPECT_FALSE(manager("builtin:edit")->installError().isEmpty());
}

}  // namespace
}  // namespace tv::test
