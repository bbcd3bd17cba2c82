/*
 * Checks the change from a Chinese, Japanese or Korean input method to an ASCII layout and back.
 * isCJK() classifies a source from its flags, languages and id; switchToASCIIIfNeeded() selects a
 * layout and hands back a snapshot of the earlier source; restore() takes that snapshot to return
 * to it. A missing snapshot means that nothing was switched and there is nothing to restore.
 */
#include "insertion/InputSourceSwitcher.h"

#include "support/FakeInsertion.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::test;

namespace {

TEST(InputSourceSwitcher, CJKTest) {
    struct Case {
        // The fields are the id, whether it is a keyboard source, whether it can type ASCII, and
        // its languages. A language is compared by its first non-empty part as a whole: "zh-Hans"
        // gives "zh" and matches, "zhx-CN" gives "zhx" and does not. With an empty or absent list
        // the id can decide, as for "anthy.kotoeri". Unset flags do not make a source CJK.
        InputSource source;
        bool cjk;
    };
    const std::optional<QStringList> none;
    const Case cases[] = {
        {{"pinyin", true, false, QStringList{"zh-Hans"}}, true},
        {{"keyboard-cantonese", true, false, QStringList{"yue-Hant"}}, true},
        {{"com.example.zhx", true, false, QStringList{"zhx-CN"}}, false},
        {{"x", true, false, QStringList{"-ko"}}, true},  // first non-empty part
        {{"anthy.kotoeri", true, false, QStringList{}}, true},
        {{"mozc-KANA", true, false, none}, true},
        {{"hangul", true, true, QStringList{"ko"}}, false},    // ASCII-capable wins
        {{"pinyin", false, false, QStringList{"zh"}}, false},  // not a keyboard source
        {{"us", true, true, QStringList{"en"}}, false},
        {{"ru", true, false, QStringList{"ru"}}, false},
        {{"", std::nullopt, std::nullopt, none}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.id.toStdString());
        EXPECT_EQ(InputSourceSwitcher::isCJK(c.source), c.cjk);
    }
}

class SwitcherTest : public ::testing::Test {
protected:
    const InputSource pinyin{"pinyin", true, false, QStringList{"zh-Hans"}};
    const InputSource german{"de", true, true, std::nullopt};
    const InputSource us{"us", true, true, std::nullopt};
    FakeInputSources inputs;
    LogCapture log;
};

TEST_F(SwitcherTest, PrefersUSThenFirstASCIILayoutAndSwitchesBack) {
    // The German layout is listed before the US one, so a plain first-match search would pick
    // "de". The US layout has to win wherever it stands in the list.
    inputs.enabled = {pinyin, german, us};
    inputs.currentID = QStringLiteral("pinyin");
    const auto snapshot = InputSourceSwitcher::switchToASCIIIfNeeded(inputs);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sourceID, QStringLiteral("pinyin"));
    EXPECT_EQ(inputs.currentID, QStringLiteral("us"));
    InputSourceSwitcher::restore(inputs, *snapshot);
    EXPECT_EQ(inputs.currentID, QStringLiteral("pinyin"));

    inputs.enabled = {pinyin, german};
    // restore() has just made "pinyin" current again, so this switch starts from a CJK source once
    // more. It leaves "de" current for the check that follows.
    EXPECT_TRUE(InputSourceSwitcher::switchToASCIIIfNeeded(inputs));
    EXPECT_EQ(inputs.currentID, QStringLiteral("de"));

    // An ASCII layout is never switched.
    inputs.selections.clear();
    EXPECT_FALSE(InputSourceSwitcher::switchToASCIIIfNeeded(inputs));
    EXPECT_TRUE(inputs.selections.isEmpty());
    EXPECT_TRUE(log.errors().isEmpty());
}

TEST_F(SwitcherTest, FailuresEndWithoutSnapshot) {
    inputs.enabled = {pinyin};
    inputs.currentID = QStringLiteral("pinyin");
    EXPECT_FALSE(InputSourceSwitcher::switchToASCIIIfNeeded(inputs));
    EXPECT_TRUE(
        log.contains(QStringLiteral("No ASCII keyboard input source available; skipping IME switch")));

    inputs.enabled = {pinyin, us};
    // Zero means success; another status counts as a failed selection, is logged with its number
    // and yields no snapshot.
    inputs.selectStatus = -50;
    EXPECT_FALSE(InputSourceSwitcher::switchToASCIIIfNeeded(inputs));
    EXPECT_TRUE(log.contains(QStringLiteral("selecting input source (ASCII) returned -50")));

    // The user's method went away during the paste: nothing selected, nothing logged.
    log.clear();
    inputs.selectStatus = 0;
    inputs.enabled = {us};
    inputs.selections.clear();
    InputSourceSwitcher::restore(inputs, {QStringLiteral("pinyin")});
    EXPECT_TRUE(inputs.selections.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());

    // Here the method is still enabled, so restore() gets as far as selecting it, and the failing
    // status is logged under "restore" instead of "ASCII".
    inputs.enabled = {pinyin, us};
    inputs.selectStatus = 7;
    InputSourceSwitcher::restore(inputs, {QStringLiteral("pinyin")});
    EXPECT_TRUE(log.contains(QStringLiteral("selecting input source (restore) returned 7")));
}

}  // namespace
