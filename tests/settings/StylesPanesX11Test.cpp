// The Styles and Snippets panes on the real view model and settings file, driven by mouse and
// keyboard the way a person does.
#include "settings/panes/SettingsPanes.h"

#include "config/Uuid.h"
#include "refinement/PolishInstructions.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/HotKeyRecorderSheet.h"

#include "config/PreferencesFixture.h"
#include "settings/PaneHost.h"
#include "settings/WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

// Last: Xlib's macros collide with Qt's names.
#include "settings/X11Keyboard.h"

// Readable failures: gtest finds this for QString and for lists of them.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tv {
namespace {

using test::holdKey;
using test::settle;
using test::typeText;

// Ids as PresetIdentity::id() gives them. Object names are put together from them, as in "style."
// + kMinimal + ".header", while settings keys use another spelling, such as preset_minimal_hotKey,
// so the two can't be swapped.
const QString kMinimal = QStringLiteral("builtin:minimal");
const QString kEdit = QStringLiteral("builtin:edit");
const QString kShape = QStringLiteral("builtin:shape");

PresetIdentity builtIn(PolishPreset p) { return PresetIdentity::builtIn(p); }

// Adds mouse helpers and a pane lookup to PaneFixture, whose host, vm, store and record of posted
// keys the tests share. A test writes its starting values to the store, calls show(), acts through
// the helpers, then compares labels, posted keys and stored values.
class StylesPanesTest : public test::PaneFixture {
protected:

    // The view model over what is stored now, and the section's pane in a focused window.
    QWidget* show(PreferencesSection section) {
        // The old window goes first and takes its pane with it, so a widget pointer kept from an
        // earlier show() is dead after this line.
        host.reset();
        // An existing view model is kept, so two show() calls in one test run on the same one. A
        // test that rewrites the store between them calls vm.reset() first, to have the new values
        // read from the start.
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        host = std::make_unique<QWidget>();
        host->resize(720, 760);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        pane = makeSettingsPane(section, *vm, services);
        // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which doesn't
        // compile in a function that returns a pointer. The same holds for find().
        EXPECT_NE(pane, nullptr);
        // The layout makes the host the pane's parent, so the pane lives and dies with the host
        // and is never deleted by hand.
        layout->addWidget(pane);
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        return pane;
    }

    // Searches the whole tree under the pane. A missing name fails the test but still returns
    // null, so a caller that goes on to use the pointer needs its own ASSERT. To check that a
    // widget is absent, call pane->findChild directly, as this one would report a failure.
    template <class T = QWidget>
    T* find(const QString& name) const {
        T* found = pane ? pane->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // A missing label gives an empty string, so the comparison in the test fails as well and
    // nothing is read through a null pointer.
    QString text(const QString& labelName) const {
        auto* label = find<QLabel>(labelName);
        return label ? label->text() : QString();
    }
    QString subtitle(const QString& style) const { return text("style." + style + ".subtitle"); }

    // Clicks 8 pixels in from the left edge, at half height. A QCheckBox reacts only over its box
    // and text, so the centre of a wide one could miss. The ASSERT leaves just this helper: the
    // calling test carries on after a null widget.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
        settle();
    }
    // Opens a row by a click on its header, beside the title.
    void open(const QString& rowName) {
        // The click toggles: on a row that is already open, such as one just added, this closes
        // it.
        auto* header = find(rowName + ".header");
        ASSERT_NE(header, nullptr);
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
        settle();
    }

    // Opens the hot-key picker with the mouse and clicks one of its entries.
    void pick(const QString& style, const QString& entry) {
        // Expects the button to carry its menu already, with each entry a QAction whose object
        // name is the entry's id, such as "preset:fn" or "custom".
        auto* button = find<QToolButton>("style." + style + ".hotKey.menu");
        ASSERT_NE(button, nullptr);
        QMenu* menu = button->menu();
        QTest::qWait(500);  // a press soon after the last click would be a double click
        // Set before the click below, because that click blocks in the menu's own event loop and
        // the timer can only fire inside it. The 200 ms leave the menu time to open. With the menu
        // as context, the call is dropped if the menu is destroyed first.
        QTimer::singleShot(200, menu, [menu, entry] {
            QAction* action = menu->findChild<QAction*>(entry);
            if (!action || !QTest::qWaitForWindowExposed(menu, 2000)) {
                // Without this close, a missing entry would leave the menu open and the click that
                // opened it would never return. The test then fails on what it expected to be
                // stored.
                menu->close();
                return;
            }
            const QPoint at = menu->actionGeometry(action).center();
            QTest::mouseMove(menu, at);
            QTest::qWait(100);
            QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        });
        QTest::mouseClick(button, Qt::LeftButton);  // returns once the menu closed
        settle();
    }

    // Both lists are emptied together because postedWithValues() pairs them by index.
    void clearPosted() {
        posted.clear();
        valueAtPost.clear();
    }
    // The keys posted since the last clear, each with what the settings held when it was posted.
    QStringList postedWithValues() const {
        QStringList out;
        // A bool reads as a word here, so muting Minimal gives "preset_minimal_enabled=false".
        // Since the value was taken at the time of the post, the pair also shows that the setting
        // was already written when its key was announced.
        for (qsizetype i = 0; i < posted.size(); ++i) out << posted.at(i) + "=" + valueAtPost.at(i).toString();
        return out;
    }

    // Passed to each pane as constructed; no test here fills anything in.
    PaneServices services;
    // Not owned: the host's layout holds it. Null until the first show().
    QWidget* pane = nullptr;
};

// --- Styles: rows, subtitles and clashes

TEST_F(StylesPanesTest, ConflictMarksNeedTwoEnabledStylesOnAnEqualKey) {
    const CustomPreset a{QUuid::createUuid(), "Mail", "prompt a", false};
    const CustomPreset b{QUuid::createUuid(), "Notes", "prompt b", false};
    const QString customA = PresetIdentity::custom(a.id).id();
    const QString customB = PresetIdentity::custom(b.id).id();
    const HotKeyBinding rightSuper = HotKeyBinding::preset(HotKeyPreset::RightCommand);
    // 40 is the key code of K: the recorder test below presses Ctrl+Shift+K and expects this same
    // binding.
    const HotKeyBinding ctrlShiftK = HotKeyBinding::custom(40, ModifierFlags::Control | ModifierFlags::Shift);
    const HotKeyBinding altSpaceChord = HotKeyBinding::custom(kSpaceKeyCode, ModifierFlags::Option);
    const QString conflict = QString::fromUtf8(" \u00b7 \u26a0 conflict");

    // Only the styles listed in subtitles are checked, so a case names just the rows it is about.
    // The last case expects no mark although both bindings mean Alt and Space: a preset and a
    // custom chord don't count as equal. Subtitles of chords also carry no trigger text, unlike
    // "Right Super · Single tap (toggle)".
    struct Case {
        const char* what;
        QList<std::pair<PresetIdentity, HotKeyBinding>> keys;  // every other style has none
        std::optional<PresetIdentity> disabled;
        QHash<QString, QString> subtitles;
    };
    const Case cases[] = {
        {"one preset on two enabled styles",
         {{builtIn(PolishPreset::Minimal), rightSuper}, {builtIn(PolishPreset::Edit), rightSuper}},
         std::nullopt,
         {{kMinimal, "Right Super \u00b7 Single tap (toggle)" + conflict},
          {kEdit, "Right Super \u00b7 Single tap (toggle)" + conflict},
          {kShape, "Set hotkey to enable"}}},
        {"one of the two disabled",
         {{builtIn(PolishPreset::Minimal), rightSuper}, {builtIn(PolishPreset::Edit), rightSuper}},
         builtIn(PolishPreset::Edit),
         {{kMinimal, "Right Super \u00b7 Single tap (toggle)"},
          {kEdit, "Right Super \u00b7 Single tap (toggle) \u00b7 disabled"}}},
        {"the same custom chord",
         {{PresetIdentity::custom(a.id), ctrlShiftK}, {PresetIdentity::custom(b.id), ctrlShiftK}},
         std::nullopt,
         {{customA, ctrlShiftK.displayName() + conflict}, {customB, ctrlShiftK.displayName() + conflict}}},
        {"a preset against the chord of the same keys",
         {{builtIn(PolishPreset::Minimal), HotKeyBinding::preset(HotKeyPreset::OptionSpace)},
          {PresetIdentity::custom(a.id), altSpaceChord}},
         std::nullopt,
         {{kMinimal, "Alt + Space"}, {customA, altSpaceChord.displayName()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty settings, so no key or disabled flag is carried over from
        // the one before.
        clearDomain();
        store.setCustomPresets({a, b});
        QList<PresetIdentity> all = PresetIdentity::allBuiltIn();
        all << PresetIdentity::custom(a.id) << PresetIdentity::custom(b.id);
        // Empty settings still mean default keys, for instance Right Super on Minimal. Every style
        // is first set to no key, otherwise a default could clash with a key of the case and add a
        // mark that the case doesn't expect.
        for (const PresetIdentity& identity : all) setHotKey(HotKeyBinding(), identity, store);
        for (const auto& [identity, key] : c.keys) setHotKey(key, identity, store);
        if (c.disabled) store.setPresetEnabled(false, *c.disabled);
        // The store has changed behind the last view model, so show() has to build a new one.
        vm.reset();
        // Drops what the setup posted, so the check at the end of the loop sees only what showing
        // the pane caused.
        clearPosted();
        show(PreferencesSection::Presets);
        for (auto it = c.subtitles.cbegin(); it != c.subtitles.cend(); ++it)
            EXPECT_EQ(subtitle(it.key()), it.value()) << it.key().toStdString();
        EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    }

    // The first case again: the editor names the other style, and muting one clears both marks.
    clearDomain();
    // The custom styles went with clearDomain(), so the built-in ones are enough here.
    for (const PresetIdentity& identity : PresetIdentity::allBuiltIn()) setHotKey(HotKeyBinding(), identity, store);
    setHotKey(rightSuper, builtIn(PolishPreset::Minimal), store);
    setHotKey(rightSuper, builtIn(PolishPreset::Edit), store);
    vm.reset();
    show(PreferencesSection::Presets);
    open("style." + kMinimal);
    EXPECT_TRUE(find("style." + kMinimal + ".conflict")->isVisible());
    EXPECT_EQ(text("style." + kMinimal + ".conflict.text"),
              QString::fromUtf8("Same key as: Edit. Only one will fire \u2014 rebind to avoid silent loss."));
    // Edit has a key, so its checkbox mutes it. Minimal's subtitle and its notice must then change
    // in the pane already shown, with no new show().
    click(find("style." + kEdit + ".indicator"));
    EXPECT_EQ(raw("preset_edit_enabled"), false);
    EXPECT_EQ(subtitle(kMinimal), "Right Super \u00b7 Single tap (toggle)");
    EXPECT_EQ(subtitle(kEdit), "Right Super \u00b7 Single tap (toggle) \u00b7 disabled");
    EXPECT_FALSE(find("style." + kMinimal + ".conflict")->isVisible());
}

// The same checkbox does two jobs. Without a hot key there is nothing to enable, so it opens the
// row where a key can be set and stores nothing. With one it flips the enabled flag and leaves the
// row closed.
TEST_F(StylesPanesTest, CheckboxOpensARowWithoutAHotKeyAndMutesOneWithIt) {
    show(PreferencesSection::Presets);
    auto* edit = find<AccordionRow>("style." + kEdit);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(subtitle(kEdit), "Set hotkey to enable");
    EXPECT_FALSE(edit->state().isActive);
    // The second click must leave the row open: the checkbox only opens, while the header toggles.
    for (int i = 0; i < 2; ++i) {
        click(find("style." + kEdit + ".indicator"));
        EXPECT_NE(edit->detail(), nullptr) << "click " << i;
    }
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();

    // Minimal has Right Super on a fresh settings file.
    auto* minimal = find<AccordionRow>("style." + kMinimal);
    EXPECT_TRUE(minimal->state().isActive);
    click(find("style." + kMinimal + ".indicator"));
    EXPECT_EQ(postedWithValues(), QStringList{"preset_minimal_enabled=false"});
    EXPECT_EQ(subtitle(kMinimal), "Right Super \u00b7 Single tap (toggle) \u00b7 disabled");
    EXPECT_FALSE(minimal->state().isActive);
    // Still no detail, so muting didn't open the row on the way.
    EXPECT_EQ(minimal->detail(), nullptr);
    click(find("style." + kMinimal + ".indicator"));
    EXPECT_EQ(raw("preset_minimal_enabled"), true);
    EXPECT_EQ(subtitle(kMinimal), "Right Super \u00b7 Single tap (toggle)");
    // The view model is asked as well as the file, so the two can't drift apart unnoticed.
    EXPECT_EQ(vm->presetConfigs().value(builtIn(PolishPreset::Minimal)).enabled, true);
}

// A key that is a lone modifier can be held or tapped, so it keeps the trigger style. Any other
// choice writes single_tap after the key and locks the trigger box. From right_option with hold,
// option+space posts two keys and shows the chord caption, left_command posts one and stays on
// hold, and disabled posts two without the caption.
TEST_F(StylesPanesTest, PickingAKeyStoresItThenSingleTapUnlessItIsModifierOnly) {
    struct Case {
        const char* entry;
        QStringList posted;
        QString trigger;
        bool triggerEnabled;
        bool chordCaption;
    };
    const Case cases[] = {
        {"preset:disabled", {"preset_minimal_hotKey=disabled", "preset_minimal_triggerStyle=single_tap"},
         "Single tap (toggle)", false, false},
        {"preset:option+space", {"preset_minimal_hotKey=option+space", "preset_minimal_triggerStyle=single_tap"},
         "Single tap (toggle)", false, true},
        {"preset:left_command", {"preset_minimal_hotKey=left_command"}, "Hold (push-to-talk)", true, false},
        // X11 has no Fn key: it may be chosen, the hot-key manager says why it does not register.
        {"preset:fn", {"preset_minimal_hotKey=fn"}, "Hold (push-to-talk)", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        clearDomain();
        // Starts from hold because a start from single_tap would not show whether picking a chord
        // resets the trigger.
        storeRaw("preset_minimal_hotKey", "right_option");
        storeRaw("preset_minimal_triggerStyle", "hold");
        // Left at its default it would share Right Alt with Minimal, and the subtitle checked
        // below would end in the conflict mark.
        setHotKey(HotKeyBinding(), builtIn(PolishPreset::MinimalTranslate), store);  // Right Alt by default
        vm.reset();
        show(PreferencesSection::Presets);
        EXPECT_EQ(subtitle(kMinimal), "Right Alt \u00b7 Hold (push-to-talk)");
        open("style." + kMinimal);
        auto* trigger = find<QComboBox>("style." + kMinimal + ".triggerStyle");
        ASSERT_NE(trigger, nullptr);
        EXPECT_EQ(trigger->currentText(), "Hold (push-to-talk)");
        EXPECT_TRUE(trigger->isEnabled());
        clearPosted();
        valueAtPost.clear();

        pick(kMinimal, c.entry);
        // Compares order too: the hot key has to be posted before the trigger style.
        EXPECT_EQ(postedWithValues(), c.posted);
        EXPECT_EQ(trigger->currentText(), c.trigger);
        EXPECT_EQ(trigger->isEnabled(), c.triggerEnabled);
        EXPECT_EQ(find("style." + kMinimal + ".chordOnly")->isVisible(), c.chordCaption);
    }
}

// Goes through the recorder twice from the same start, first leaving with Escape, then confirming
// a chord. The start of right_option with double_tap differs from the result in both settings, so
// each of the two writes is visible.
TEST_F(StylesPanesTest, RecorderCommitStoresTheChordAndSingleTapAndCancelWritesNothing) {
    test::X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    storeRaw("preset_edit_hotKey", "right_option");
    storeRaw("preset_edit_triggerStyle", "double_tap");
    show(PreferencesSection::Presets);
    open("style." + kEdit);
    auto* detail = find("style." + kEdit + ".detail");
    ASSERT_NE(detail, nullptr);
    // Looks the sheet up anew on each call, since it is destroyed when it closes and a second one
    // is made later. Null therefore means closed. It hangs under the row's detail, so the row has
    // to stay open throughout.
    const auto sheet = [detail] { return detail->findChild<HotKeyRecorderSheet*>(); };

    pick(kEdit, "custom");
    ASSERT_NE(sheet(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet(), 3000));
    // Being active for Qt isn't enough: these keys come from X11Keyboard and not from QTest, so
    // they reach the sheet only once X has given its window the focus.
    ASSERT_TRUE(keyboard.waitForFocus(sheet()->winId()));
    EXPECT_EQ(sheet()->windowModality(), Qt::WindowModal);
    keyboard.chord({XK_Escape});
    // Waits for the sheet to be gone, not just hidden; otherwise the next lookup could find this
    // old one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet() == nullptr; }, 10000));
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();

    pick(kEdit, "custom");
    ASSERT_NE(sheet(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet(), 3000));
    ASSERT_TRUE(keyboard.waitForFocus(sheet()->winId()));
    keyboard.chord({XK_Control_L, XK_Shift_L, XK_k});
    // The chord must have arrived before "Use" is clicked, as key events from X come in
    // asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet()->captured().has_value(); }, 10000));
    QTest::mouseClick(sheet()->findChild<QPushButton*>("recorderUse"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet() == nullptr; }, 10000));
    const HotKeyBinding chord = HotKeyBinding::custom(40, ModifierFlags::Control | ModifierFlags::Shift);
    EXPECT_EQ(postedWithValues(),
              (QStringList{"preset_edit_hotKey=" + chord.rawString(), "preset_edit_triggerStyle=single_tap"}));
    // Just the chord's name, without a trigger: a chord allows single tap only, which is also why
    // the trigger box is disabled.
    EXPECT_EQ(subtitle(kEdit), chord.displayName());
    EXPECT_FALSE(find<QComboBox>("style." + kEdit + ".triggerStyle")->isEnabled());
}

// An override is stored only while the text differs from the default. Typing "x" stores the whole
// body plus "x"; deleting it again stores an empty string and not a copy of the default, and the
// editor goes on showing the default.
TEST_F(StylesPanesTest, PromptShowsTheDefaultAndStoresOnlyADifferentText) {
    const QString body = PolishInstructions::defaultPromptBody(PolishPreset::Minimal);
    ASSERT_FALSE(body.isEmpty());
    show(PreferencesSection::Presets);
    open("style." + kMinimal);
    auto* editor = find<QPlainTextEdit>("style." + kMinimal + ".prompt");
    auto* reset = find<QPushButton>("style." + kMinimal + ".resetPrompt");
    ASSERT_TRUE(editor && reset);
    EXPECT_EQ(editor->toPlainText(), body);
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_FALSE(find("style." + kMinimal + ".targetLanguageNote")->isVisible());

    editor->setFocus();
    // The cursor has to be at the end for the stored text to be exactly body + "x".
    editor->moveCursor(QTextCursor::End);
    typeText(editor, "x");
    EXPECT_EQ(raw("preset_minimal_promptOverride"), body + "x");
    EXPECT_TRUE(reset->isEnabled());

    // Back at the default by hand must count the same as the reset button: empty override, button
    // disabled.
    holdKey(editor, Qt::Key_Backspace);
    EXPECT_EQ(raw("preset_minimal_promptOverride"), QString(""));
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(editor->toPlainText(), body);

    typeText(editor, "y");
    clearPosted();
    QTest::mouseClick(reset, Qt::LeftButton);
    settle();
    EXPECT_EQ(posted, QStringList{"preset_minimal_promptOverride"});
    // Reset writes an empty value and doesn't remove the key, so the file keeps a line with
    // nothing after the equals sign.
    EXPECT_TRUE(settingsFileText().contains("preset_minimal_promptOverride=\n")) << "the key stays, empty";
    EXPECT_EQ(editor->toPlainText(), body);
    EXPECT_FALSE(reset->isEnabled());
}

// Adds two styles, renames and changes the second, then deletes the first and adds another. Each
// new style starts as a copy of Minimal's default prompt, without a hot key, and its row comes up
// open.
TEST_F(StylesPanesTest, AddedCustomStylesAreNumberedOpenAndLast) {
    show(PreferencesSection::Presets);
    for (int n = 1; n <= 2; ++n) {
        clearPosted();
        click(find("addCustomStyle"));
        const QList<CustomPreset> stored = store.customPresets();
        ASSERT_EQ(stored.size(), n);
        const CustomPreset& added = stored.last();
        EXPECT_EQ(added.name, QStringLiteral("Custom %1").arg(n));
        EXPECT_EQ(added.prompt, PolishInstructions::defaultPromptBody(PolishPreset::Minimal));
        EXPECT_FALSE(added.outputsTranslation);
        // Name, prompt and translation flag live together in the one customPresets value. Adding
        // must not also write a hot key, trigger or enabled setting for the new style.
        EXPECT_EQ(posted, QStringList{"customPresets"}) << "no per-style key";
        const QString id = PresetIdentity::custom(added.id).id();
        auto* row = find<AccordionRow>("style." + id);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->detail(), nullptr);
        EXPECT_EQ(row->state().title, QStringLiteral("Custom %1  \u00b7  LLM").arg(n));
        EXPECT_EQ(subtitle(id), "Set hotkey to enable");
        auto* rows = find("styleRows");
        // The last index in the layout, so the new row stands below every built-in and earlier
        // custom one.
        EXPECT_EQ(rows->layout()->indexOf(row), rows->layout()->count() - 1);
    }

    // A rename shows in the title; the translation box brings the caption under the prompt.
    const CustomPreset second = store.customPresets().last();
    const QString row = "style." + PresetIdentity::custom(second.id).id();
    auto* name = find<QLineEdit>(row + ".name.field");
    name->setFocus();
    // Moves to the end without selecting, so "b" is appended: "Custom 2" becomes "Custom 2b".
    name->end(false);
    typeText(name, "b");
    EXPECT_EQ(store.customPresets().last().name, "Custom 2b");
    EXPECT_EQ(find<AccordionRow>(row)->state().title, "Custom 2b  \u00b7  LLM");
    EXPECT_FALSE(find(row + ".targetLanguageNote")->isVisible());
    click(find(row + ".outputsTranslation"));
    EXPECT_TRUE(store.customPresets().last().outputsTranslation);
    EXPECT_TRUE(find(row + ".targetLanguageNote")->isVisible());

    // Deleting the first and adding again repeats the second's name.
    const CustomPreset first = store.customPresets().first();
    click(find("style." + PresetIdentity::custom(first.id).id() + ".delete"));
    EXPECT_EQ(pane->findChild<QWidget*>("style." + PresetIdentity::custom(first.id).id()), nullptr);
    EXPECT_EQ(store.customPresets().size(), 1);
    // One style is left, so the new one gets number 2: the result fits the count of styles plus
    // one, and not the lowest free number, which would be 1.
    click(find("addCustomStyle"));
    EXPECT_EQ(store.customPresets().last().name, "Custom 2");
}

TEST_F(StylesPanesTest, OnlyShapeSkipsShortDictationsAndVerbatimHasNoPrompt) {
    show(PreferencesSection::Presets);
    open("style.builtin:verbatim");
    // Checked with the row open, since a closed row has no detail and the prompt would be missing
    // for any style.
    EXPECT_EQ(pane->findChild<QWidget*>("style.builtin:verbatim.prompt"), nullptr);
    EXPECT_EQ(pane->findChild<QWidget*>("shortDictationMaxWords"), nullptr);
    open("style." + kEdit);
    EXPECT_NE(pane->findChild<QWidget*>("style." + kEdit + ".prompt"), nullptr);
    EXPECT_FALSE(find("style." + kEdit + ".targetLanguageNote")->isVisible());

    open("style." + kShape);
    auto* skip = find<QCheckBox>("style." + kShape + ".shortDictationBypass");
    // The word stepper exists only once Shape's row is open; the check above found none while
    // Verbatim was open.
    auto* words = find<QSpinBox>("shortDictationMaxWords.stepper");
    ASSERT_TRUE(skip && words);
    EXPECT_TRUE(skip->isChecked()) << "Shape skips by default";
    EXPECT_TRUE(words->isEnabled());
    words->setFocus();
    // One press of Up must reach the settings and the label at once, without the box losing focus.
    holdKey(words, Qt::Key_Up);
    EXPECT_EQ(raw("shortDictationMaxWords"), 4);
    EXPECT_EQ(text("shortDictationMaxWords.label"), "Words: 4");

    click(skip);
    EXPECT_EQ(raw("preset_shape_shortDictationBypassEnabled"), false);
    // Without the bypass the word limit has no effect, so its stepper is disabled along with it.
    EXPECT_FALSE(words->isEnabled());
}

// --- Snippets

TEST_F(StylesPanesTest, SnippetAddOpensANewLastRowAndDeletingTheLastBringsBackTheCard) {
    show(PreferencesSection::Snippets);
    EXPECT_TRUE(find("noSnippets")->isVisible());
    EXPECT_FALSE(find("snippetRows")->isVisible());

    // Two snippets with the same name, so only the id in the object name tells their rows apart.
    click(find("addSnippet"));
    click(find("addSnippet"));
    const QList<Snippet> stored = store.snippets();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_FALSE(find("noSnippets")->isVisible());
    for (const Snippet& s : stored) {
        const QString row = "snippet." + uuidString(s.id);
        EXPECT_EQ(s.name, "New Snippet");
        EXPECT_EQ(text(row + ".title"), "New Snippet");
        EXPECT_EQ(text(row + ".preview"), "(empty)");
        EXPECT_EQ(find<QLineEdit>(row + ".name.field")->text(), "New Snippet");
    }
    // The header closes and opens its row; several rows stay open together.
    const QString first = "snippet." + uuidString(stored.first().id);
    // Added rows start open, so the first click on the header closes this one. The other row's
    // editor must survive that.
    open(first);
    EXPECT_EQ(pane->findChild<QWidget*>(first + ".editor"), nullptr);
    EXPECT_NE(pane->findChild<QWidget*>("snippet." + uuidString(stored.last().id) + ".editor"), nullptr);
    open(first);
    EXPECT_NE(pane->findChild<QWidget*>(first + ".editor"), nullptr);

    // Walks the copy taken above, because each click shortens the store's own list. Rows are
    // looked up by id each time.
    for (const Snippet& s : stored) click(find("snippet." + uuidString(s.id) + ".delete"));
    EXPECT_TRUE(store.snippets().isEmpty());
    EXPECT_TRUE(find("noSnippets")->isVisible());
    EXPECT_TRUE(find("addSnippet")->isVisible());
}

TEST_F(StylesPanesTest, SnippetKeystrokesAreStoredAndThePreviewIsTheBodyOnOneLine) {
    const QUuid other = QUuid::createUuid();
    // A second snippet that is never touched: every keystroke writes the whole list, and this one
    // must come through unchanged.
    store.setSnippets({{other, "Other", "kept"}});
    show(PreferencesSection::Snippets);
    click(find("addSnippet"));
    const Snippet added = store.snippets().last();
    const QString row = "snippet." + uuidString(added.id);
    auto* body = find<QPlainTextEdit>(row + ".body");
    ASSERT_NE(body, nullptr);

    // The cases build on one another. After the first the body is only blanks, so the preview says
    // "(empty)". Then "  \n Hi" gives "Hi", and with the third it reads "Hi there": blanks at both
    // ends go and the inner line break becomes a space.
    struct Case {
        const char* typed;  // after what is there
        QString preview;
    };
    const Case cases[] = {
        {"  \n ", "(empty)"},
        {"Hi", "Hi"},
        {"\nthere\n\n", "Hi there"},
    };
    body->setFocus();
    QString expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        clearPosted();
        for (const char ch : std::string(c.typed)) {
            // A line break has to be typed as the Return key; sent as a character it would not be
            // the key press a person makes.
            if (ch == '\n')
                holdKey(body, Qt::Key_Return);
            else
                typeText(body, QString(QChar(ch)));
            expected += QChar(ch);
        }
        // 4, 2 and 8 writes for the three cases, line breaks included.
        EXPECT_EQ(posted.count("snippets"), int(qstrlen(c.typed))) << "one write per keystroke";
        EXPECT_EQ(store.snippets().last().body, expected);
        EXPECT_EQ(text(row + ".preview"), c.preview);
        // A screen reader hears the preview with the name, which the header alone carries.
        EXPECT_EQ(find(row + ".header")->accessibleDescription(), c.preview);
    }
    // All snippets are stored under one key as JSON text, in the order of the rows, so the
    // untouched one is at index 0.
    const QJsonArray list = QJsonDocument::fromJson(raw("snippets").toString().toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toObject().value("body").toString(), "kept");

    auto* name = find<QLineEdit>(row + ".name.field");
    name->setFocus();
    name->selectAll();
    EXPECT_EQ(find(row + ".delete")->accessibleName(), "Delete New Snippet");
    // With everything selected, one Backspace empties the name. The store keeps it empty;
    // "Untitled" is only what the title and the accessible names show in its place.
    holdKey(name, Qt::Key_Backspace);
    EXPECT_EQ(store.snippets().last().name, "");
    EXPECT_EQ(text(row + ".title"), "Untitled");
    EXPECT_EQ(find(row + ".header")->accessibleName(), "Untitled");
    EXPECT_EQ(find(row + ".delete")->accessibleName(), "Delete Untitled");
}

// --- Both panes

TEST_F(StylesPanesTest, ShowingAndOpeningRowsWritesNothing) {
    const CustomPreset custom{QUuid::createUuid(), "Mine", "my prompt", true};
    store.setCustomPresets({custom});
    store.setSnippets({{QUuid::createUuid(), "Sig", "Best,\nMe"}});
    storeRaw("preset_shape_triggerStyle", "sometimes");     // no such trigger style
    storeRaw("preset_edit_hotKey", "custom:not-a-chord");   // falls back to the style's default
    storeRaw("shortDictationMaxCJKCharacters", 50);          // outside the stepper's range
    storeRaw("preset_minimal_promptOverride", "short");
    // Taken after the seeding, so the comparison at the end covers only what the panes did.
    const QString before = settingsFileText();
    clearPosted();

    show(PreferencesSection::Presets);
    QList<PresetIdentity> all = PresetIdentity::allBuiltIn();
    all << PresetIdentity::custom(custom.id);
    // A row's controls exist only while it is open, so each one is opened to have its fields
    // filled from the stored values.
    for (const PresetIdentity& identity : all) open("style." + identity.id());
    EXPECT_EQ(find<QSpinBox>("shortDictationMaxCJKCharacters.stepper")->value(), 20);
    EXPECT_EQ(find<QPlainTextEdit>("style." + kMinimal + ".prompt")->toPlainText(), "short");
    EXPECT_EQ(find<QPlainTextEdit>("style." + PresetIdentity::custom(custom.id).id() + ".prompt")->toPlainText(),
              "my prompt");
    EXPECT_TRUE(find("style." + PresetIdentity::custom(custom.id).id() + ".targetLanguageNote")->isVisible());

    show(PreferencesSection::Snippets);
    open("snippet." + uuidString(store.snippets().first().id));
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    EXPECT_EQ(settingsFileText(), before);
}

TEST_F(StylesPanesTest, TabVisitsEveryControlInReadingOrderAndReturnSubmitsNothing) {
    // Stored before the first show(), since the view model made there serves both cases.
    store.setSnippets({{QUuid::createUuid(), "Sig", "Best"}});
    const QString snippet = "snippet." + uuidString(store.snippets().first().id);
    // A closed row has two stops, the header and then its checkbox.
    const auto rowStops = [](const QString& style) {
        return QStringList{"style." + style + ".header", "style." + style + ".indicator"};
    };
    // 16 stops in all: two for each of the six styles, three inside Minimal and the add button.
    // Minimal's three come between its own checkbox and the next row.
    QStringList styles = rowStops("builtin:verbatim") + rowStops(kMinimal);
    // Minimal open: picker, trigger, prompt ("Reset to default" is disabled without an override).
    styles << "style." + kMinimal + ".hotKey.menu" << "style." + kMinimal + ".triggerStyle"
           << "style." + kMinimal + ".prompt";
    for (const char* s : {"builtin:shape", "builtin:minimalTranslate", "builtin:shapeTranslate", "builtin:edit"})
        styles += rowStops(s);
    styles << "addCustomStyle";

    struct Case {
        PreferencesSection section;
        QString openRow;
        QStringList order;
        QString field;  // where Return is pressed
    };
    const Case cases[] = {
        {PreferencesSection::Presets, "style." + kMinimal, styles, ""},
        {PreferencesSection::Snippets, snippet,
         {snippet + ".header", snippet + ".delete", snippet + ".name.field", snippet + ".body", "addSnippet"},
         snippet + ".name.field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.section).toStdString());
        show(c.section);
        open(c.openRow);
        QWidget* first = find(c.order.first());
        ASSERT_NE(first, nullptr);
        // Round the window and back to the first.
        EXPECT_EQ(test::tabVisits(first, c.order.size()), c.order + QStringList{c.order.first()});

        if (c.field.isEmpty()) continue;
        auto* field = find<QLineEdit>(c.field);
        field->setFocus();
        clearPosted();
        holdKey(field, Qt::Key_Return);
        settle();
        EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
        // Return in the name field must not press a button such as add or delete: nothing is
        // posted and there is still one snippet.
        EXPECT_EQ(store.snippets().size(), 1);
    }
}

}  // namespace
}  // namespace tv
