#include "settings/controls/HotKeyRecorderSheet.h"

#include "settings/WindowTestSupport.h"
#include "settings/X11Keyboard.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tv {
namespace {

constexpr quint64 kCommandShift = ModifierFlags::Command | ModifierFlags::Shift;

class HotKeyRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_X();
        ASSERT_TRUE(keyboard.ok());
        owner.resize(500, 300);
        ASSERT_TRUE(test::showAndActivate(&owner));
    }
    void open(const HotKeyBinding& initial) {
        sheet = std::make_unique<HotKeyRecorderSheet>(
            initial, [this](const HotKeyBinding& b) { commits.append(b); }, [this] { ++cancels; }, &owner);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get(), 3000));
    }
    QString chordText() const { return sheet->findChild<QLabel*>("recorderChord")->text(); }
    QPushButton* button(const char* name) const { return sheet->findChild<QPushButton*>(name); }
    bool waitCaptured(const std::optional<KeyChord>& want) {
        return QTest::qWaitFor([&] { return sheet->captured() == want; }, 2000);
    }

    test::X11Keyboard keyboard;
    QWidget owner;
    std::unique_ptr<HotKeyRecorderSheet> sheet;
    QList<HotKeyBinding> commits;
    int cancels = 0;
};

TEST_F(HotKeyRecorderTest, RecordsTheChordWithItsFlagsWhateverNumLockSays) {
    open(HotKeyBinding());
    EXPECT_EQ(chordText(), "Press a key combination");
    EXPECT_FALSE(button("recorderUse")->isEnabled());
    EXPECT_FALSE(button("recorderClear")->isEnabled());

    // Modifiers pressed and released alone record nothing.
    keyboard.chord({XK_Super_L, XK_Shift_L});
    test::settle();
    EXPECT_FALSE(sheet->captured());
    EXPECT_EQ(chordText(), "Press a key combination");

    keyboard.chord({XK_Super_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(waitCaptured(KeyChord{40, kCommandShift}));
    EXPECT_EQ(chordText(), HotKeyBinding::formatChord(40, kCommandShift));
    EXPECT_TRUE(sheet->hasChord());
    EXPECT_TRUE(button("recorderUse")->isEnabled());

    // With Num Lock on the same keys give the same chord; a digit is stored by its key.
    keyboard.chord({XK_Num_Lock});
    keyboard.chord({XK_Shift_L, XK_1});
    ASSERT_TRUE(waitCaptured(KeyChord{18, ModifierFlags::Shift}));
    keyboard.chord({XK_Super_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(waitCaptured(KeyChord{40, kCommandShift}));
    keyboard.chord({XK_Num_Lock});

    // Bare Return: Use This, with what was captured.
    keyboard.chord({XK_Return});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commits.isEmpty(); }, 2000));
    EXPECT_EQ(commits, QList{HotKeyBinding::custom(40, kCommandShift)});
    EXPECT_EQ(cancels, 0);
    // The sheet waits for its presenter.
    EXPECT_TRUE(sheet->isVisible());
    sheet->dismiss();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(cancels, 0);
}

TEST_F(HotKeyRecorderTest, BareEscapeCancelsAndCtrlEscapeIsRecorded) {
    const HotKeyBinding initial = HotKeyBinding::custom(40, kCommandShift);
    open(initial);
    EXPECT_EQ(chordText(), initial.displayName());
    EXPECT_TRUE(sheet->hasChord());
    EXPECT_TRUE(button("recorderClear")->isEnabled());

    keyboard.chord({XK_Control_L, XK_Escape});
    ASSERT_TRUE(waitCaptured(KeyChord{53, ModifierFlags::Control}));
    EXPECT_EQ(cancels, 0);

    keyboard.chord({XK_Escape});
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancels == 1; }, 2000));
    EXPECT_TRUE(commits.isEmpty());

    // Clear commits "no hot key" even with a chord captured.
    QTest::mouseClick(button("recorderClear"), Qt::LeftButton);
    EXPECT_EQ(commits, QList{HotKeyBinding()});
}

// The buttons take the focus a screen reader moves to them, and keys still go to the recorder:
// Space on a focused Clear is a chord, Return is still Use This.
TEST_F(HotKeyRecorderTest, FocusedButtonsLeaveTheKeysToTheRecorder) {
    open(HotKeyBinding::custom(40, kCommandShift));
    QPushButton* clear = button("recorderClear");
    for (const char* name : {"recorderClear", "recorderCancel", "recorderUse"})
        EXPECT_NE(button(name)->focusPolicy(), Qt::NoFocus) << name;
    clear->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clear->hasFocus(); }, 2000));
    keyboard.chord({XK_space});
    ASSERT_TRUE(waitCaptured(KeyChord{49, 0}));
    EXPECT_TRUE(commits.isEmpty());
    keyboard.chord({XK_Return});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !commits.isEmpty(); }, 2000));
    EXPECT_EQ(commits, QList{HotKeyBinding::custom(49, 0)});
}

TEST_F(HotKeyRecorderTest, KeysMeantForAnotherWindowAreTakenToo) {
    QLineEdit other;
    other.setObjectName("otherWindowField");
    open(HotKeyBinding::preset(HotKeyPreset::RightOption));
    // A modifier-only preset has no chord to show.
    EXPECT_EQ(chordText(), "Press a key combination");
    EXPECT_FALSE(sheet->hasChord());
    EXPECT_TRUE(button("recorderClear")->isEnabled());

    ASSERT_TRUE(test::showAndActivate(&other));
    other.setFocus();
    keyboard.chord({XK_q});
    ASSERT_TRUE(waitCaptured(KeyChord{12, 0}));
    EXPECT_EQ(other.text(), "");
    // A key without a stored code records nothing and is still taken.
    keyboard.chord({XK_KP_Add});
    test::settle();
    EXPECT_EQ(sheet->captured(), (KeyChord{12, 0}));
    EXPECT_EQ(other.text(), "");

    sheet->dismiss();
    keyboard.chord({XK_q});
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.text() == "q"; }, 2000));
}

}  // namespace
}  // namespace tv
