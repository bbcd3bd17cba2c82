/*
 * Tables for three sets of rules on dictated text: which transcripts are only filler, which are
 * short enough to go without the language model, and how characters and words are counted in mixed
 * scripts. Nearly all cases are plain calls with a text and an expected answer. The exception is
 * the settings test, which changes the shared preferences store and has to put its values back.
 */
#include "app/HallucinationFilter.h"
#include "app/ShortDictationBypass.h"
#include "base/TextMetrics.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

struct TextCase {
    const char* text;
    bool expected;
};

// For failure messages, so that a failing row shows its text in readable form.
std::string show(const QString& text) { return text.toStdString(); }

// The text is trimmed, loses at most one 。 and is then compared as a whole, with case: "you" and
// "You" are known, "YOU" is not. An ASCII full stop is part of the phrase, so "Thank you." matches
// and "Thank you" does not. Whatever is empty after the trimming counts as filler. The credit
// fragments are looked for inside the text.
TEST(HallucinationFilter, Table) {
    const TextCase cases[] = {
        {"", true},
        {"   ", true},
        {"\n\t\u3000 ", true},
        {"you", true},
        {"You", true},
        {"YOU", false},
        {" you ", true},
        {"Thank you.\n", true},
        {"Thank you", false},
        {"Thank you very much", false},
        {"  Thanks   for\nwatching!  ", true},     // whitespace runs collapse to one space
        {"Thanks\u3000for\u00A0watching.", true},  // Unicode spaces inside too
        {"Transcribed by ESO. Translated by \u2014", true},
        {"谢谢观看", true},
        {"谢谢观看。", true},     // one trailing full stop is removed
        {"谢谢观看。。", false},  // only one
        {"谢谢观看 。", false},   // the space stays before it
        {"。", true},
        {".", true},
        {" . ", true},
        {"字幕由Amara.org社区提供", true},
        {"字幕由 Amara.org 社区提供", true},
        {"www.mooji.org", true},
        // Credit fragments count only in short texts.
        {"see amara.org", true},
        {"Ming Pao Canada news", true},
        {"今天明镜与点点栏目的节目", true},
        // A known sign-off inside a long dictation is kept.
        {"Please send the report by Friday and thanks for watching. Thank you.", false},
        {"We met the Ming Pao Canada team at the conference center today!", false},
    };
    for (const TextCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(HallucinationFilter::isHallucination(text), c.expected) << show(text);
    }
}

// The fragment has 15 characters, so 34 or 35 more bring it to 49 or 50. At 49 it still counts, at
// 50 no longer: the limit itself is outside.
TEST(HallucinationFilter, ShortTextLimitIsFiftyUserPerceivedCharacters) {
    const QString fragment = QStringLiteral("ming pao canada");
    const QString pad49 = fragment + QString(49 - fragment.size(), QLatin1Char('x'));
    const QString pad50 = fragment + QString(50 - fragment.size(), QLatin1Char('x'));
    EXPECT_TRUE(HallucinationFilter::isHallucination(pad49));
    EXPECT_FALSE(HallucinationFilter::isHallucination(pad50));

    // 9 + 40 family emoji are 49 characters but over 300 UTF-16 units.
    QString emoji;
    // Each family is three surrogate pairs and two joiners, 8 UTF-16 units but one character.
    // Forty of them and "amara.org" make 329 units, so a limit measured by QString::size() would
    // fail here.
    for (int i = 0; i < 40; ++i) emoji += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_TRUE(HallucinationFilter::isHallucination(QStringLiteral("amara.org") + emoji));
}

// Each filler phrase counts however the model spaced it and with one 。 after it; followed by a
// real dictation it is kept, as the comparison is with the whole text.
TEST(HallucinationFilter, EveryExactPhraseCountsAloneAndOnlyAlone) {
    // 65 characters long, so a phrase followed by it is past the short-text limit and a credit
    // fragment inside the phrase cannot count either.
    const QString dictation =
        QStringLiteral(" and then we walked along the river to the old station for coffee");
    for (const QString& phrase : HallucinationFilter::exactPhrases()) {
        QString spaced = phrase;
        // Each inner space becomes a space, an ideographic space and a line break, which must
        // collapse to one space again. A phrase without spaces is only varied at its ends.
        spaced.replace(QLatin1Char(' '), QStringLiteral(" \u3000\n"));
        for (const QString& text : {phrase, QStringLiteral("\t ") + spaced + QStringLiteral("\n"),
                                    phrase + QChar(0x3002)})
            EXPECT_TRUE(HallucinationFilter::isHallucination(text)) << show(text);
        EXPECT_FALSE(HallucinationFilter::isHallucination(phrase + dictation)) << show(phrase);
    }
}

struct BypassCase {
    const char* text;
    bool skip;
};

// CJK characters are held to the first limit and words to the second; a text with both is held to
// the larger one by its total. Length is not enough: a question or exclamation mark, a separator
// or line break inside the text, or something like an address sends even a short text on to the
// model.
TEST(ShortDictationBypass, DefaultThresholdsTable) {
    // Six CJK characters, three words.
    const ShortDictationBypass::Thresholds defaults{6, 3};
    const BypassCase cases[] = {
        {"好的", true},
        {"我们明天下午开会", false},  // 8 CJK
        {"六个字的句子", true},       // exactly 6
        {"ok thanks", true},
        {"one two three", true},
        {"one two three four", false},
        {"好的 ok", true},           // 2 CJK + 1 word, total 3
        {"好的好的 ok yes", true},   // 4 CJK + 2 words, total 6 <= max(6, 3)
        {"我们明天开会 ok", false},  // 6 + 1 = 7 > 6
        {"  yes.  ", true},
        {"好的。", true},
        {"好的，", true},  // edge punctuation is trimmed
        {"、好的。", true},
        {"ok?", false},
        {"好的？", false},
        {"wow!", false},
        {"好的！", false},
        {"好，的", false},
        {"yes, sure", false},
        {"ok;no", false},
        {"yes\nsure", false},
        {"yes\r\nsure", false},
        {"a@b.c", false},
        {"http://x", false},
        {"WWW.example", false},
        {"www.x", false},
        {"...", false},
        {"-- * --", false},  // only symbols: nothing to count
        {"", false},
        {"   ", false},
    };
    for (const BypassCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(ShortDictationBypass::shouldSkip(text, defaults), c.skip) << show(text);
    }
}

// With both limits at 3, "好的 ok yes" has 2 characters and 2 words. Each count fits alone, but the
// total of 4 does not, so the limits must not be checked separately.
TEST(ShortDictationBypass, MixedTextMustFitTheLargerLimitAsAWhole) {
    const ShortDictationBypass::Thresholds limits{3, 3};
    EXPECT_TRUE(ShortDictationBypass::shouldSkip(QStringLiteral("好的 ok"), limits));       // 3 <= 3
    EXPECT_FALSE(ShortDictationBypass::shouldSkip(QStringLiteral("好的 ok yes"), limits));  // 4 > 3
}

// Taken literally, a limit of 0 or -4 would let no text through. One word or one CJK character
// still passes, and two do not.
TEST(ShortDictationBypass, ThresholdsBelowOneActAsOne) {
    for (const ShortDictationBypass::Thresholds t :
         {ShortDictationBypass::Thresholds{0, 0}, ShortDictationBypass::Thresholds{-4, -4}}) {
        EXPECT_TRUE(ShortDictationBypass::shouldSkip(QStringLiteral("yes"), t));
        EXPECT_TRUE(ShortDictationBypass::shouldSkip(QStringLiteral("好"), t));
        EXPECT_FALSE(ShortDictationBypass::shouldSkip(QStringLiteral("yes sure"), t));
        EXPECT_FALSE(ShortDictationBypass::shouldSkip(QStringLiteral("好的"), t));
    }
}

// The result is an optional reason: no value means the text goes to the language model. The style,
// the switch and the length must all agree.
TEST(ShortDictationBypass, OnlyTheShapeStyleWithItsSwitchOnBypasses) {
    const ShortDictationBypass::Thresholds defaults{6, 3};
    const QString shortText = QStringLiteral("好的");
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);
    EXPECT_EQ(shortDictationBypassReason(shape, shortText, true, defaults), LLMSkipReason::ShortUtterance);
    // Compared with the literal, so a change to the logged word does not go unnoticed.
    EXPECT_EQ(logName(LLMSkipReason::ShortUtterance), QStringLiteral("short_utterance"));
    EXPECT_FALSE(shortDictationBypassReason(shape, shortText, false, defaults));
    EXPECT_FALSE(shortDictationBypassReason(shape, QStringLiteral("我们明天下午开会"), true, defaults));

    for (const PolishPreset other :
         {PolishPreset::Verbatim, PolishPreset::Minimal, PolishPreset::MinimalTranslate,
          PolishPreset::ShapeTranslate, PolishPreset::Edit}) {
        // The same short text and switch that gave a reason for Shape, so only the style can make
        // the difference.
        EXPECT_FALSE(shortDictationBypassReason(PresetIdentity::builtIn(other), shortText, true, defaults))
            << show(rawValue(other));
    }
    EXPECT_FALSE(
        shortDictationBypassReason(PresetIdentity::custom(QUuid::createUuid()), shortText, true, defaults));
}

// Relies on the store starting with the bypass on and a limit of three words. The steps build on
// each other: four words are too many until the limit is raised to 4, and with the switch off even
// "ok" goes to the model.
TEST(ShortDictationBypass, SettingsOverloadReadsTheSwitchAndThresholds) {
    PreferencesStore& store = PreferencesStore::shared();
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);
    const QString fourWords = QStringLiteral("one two three four");

    EXPECT_EQ(shortDictationBypassReason(shape, QStringLiteral("ok"), store), LLMSkipReason::ShortUtterance);
    EXPECT_FALSE(shortDictationBypassReason(shape, fourWords, store));
    store.setShortDictationMaxWords(4);
    EXPECT_EQ(shortDictationBypassReason(shape, fourWords, store), LLMSkipReason::ShortUtterance);
    store.setShortDictationBypassEnabled(false, shape);
    EXPECT_FALSE(shortDictationBypassReason(shape, QStringLiteral("ok"), store));

    // The store is one shared object, so without this later tests in the same process would see
    // the changed values.
    store.setShortDictationBypassEnabled(true, shape);
    store.setShortDictationMaxWords(3);
}

struct CountCase {
    const char* text;
    int cjk;
    int words;
};

// A CJK character counts by itself and also ends the word before it: "我们ok了" has 3 characters and
// 1 word, and "ok好ok" has 2 words. Letters of other scripts form words as Latin ones do, whatever
// the field's name says.
TEST(TextMetrics, MixedScriptCountsTable) {
    const CountCase cases[] = {
        {"", 0, 0},
        {"hello world", 0, 2},
        {"don't", 0, 2},  // the apostrophe splits
        {"don\u2019t", 0, 2},
        {"well-known", 0, 2},
        {"Привет", 0, 1},
        {"καλημέρα κόσμε", 0, 2},
        {"2024 年", 1, 1},   // digits are a word
        {"我们ok了", 3, 1},  // CJK ends the running word
        {"ok好ok", 1, 2},
        {"ひらがなカタカナ", 8, 0},
        {"\uD55C\uAD6D", 2, 0},        // Hangul syllables are CJK
        {"\u1112\u1161\u11AB", 0, 1},  // conjoining jamo are word scalars
        {"\U00020000", 0, 1},          // extension B is outside the CJK ranges, still a letter
        {"e\u0301te\u0301", 0, 1},     // combining marks stay inside the word
        {"!!! ... ???", 0, 0},
    };
    for (const CountCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const TextMetrics::MixedScriptCounts counts = TextMetrics::mixedScriptCounts(text);
        EXPECT_EQ(counts.cjkCharacters, c.cjk) << show(text);
        EXPECT_EQ(counts.latinWords, c.words) << show(text);
        // Each CJK character is worth one word in the total, so "我们ok了" comes to 4.
        EXPECT_EQ(TextMetrics::wordCount(text), c.cjk + c.words) << show(text);
    }
    const auto mixed = TextMetrics::mixedScriptCounts(QStringLiteral("好 ok"));
    // Mixed means at least one of each kind.
    EXPECT_TRUE(mixed.isMixedScript());
    EXPECT_FALSE(TextMetrics::mixedScriptCounts(QStringLiteral("ok")).isMixedScript());
}

// The text has 12 UTF-16 units but 4 characters: the accented e, the family, 好 and x. Taking the
// first two must return 10 units without cutting through either, and asking for more than there
// are returns the whole text.
TEST(TextMetrics, CharactersAreUserPerceived) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString text = QStringLiteral("e\u0301") + family + QStringLiteral("好x");
    EXPECT_EQ(TextMetrics::characterCount(text), 4);
    EXPECT_EQ(TextMetrics::characterCount(QString()), 0);
    EXPECT_EQ(TextMetrics::leadingCharacters(text, 2), QStringLiteral("e\u0301") + family);
    EXPECT_EQ(TextMetrics::leadingCharacters(text, 10), text);
    EXPECT_EQ(TextMetrics::leadingCharacters(text, 0), QString());
}

// Around the quick count of texts without joining marks: CR LF, controls, Latin-1, and the first
// combining mark, also after a long plain run.
TEST(TextMetrics, CharacterCountAtTheEdgesOfPlainText) {
    // CR LF is one character, while LF CR is two. A control character or soft hyphen counts as
    // one. U+02FF and U+0300 stand on either side of the point where combining marks begin, so
    // together they are one character. In the last row the mark comes after 200 plain letters,
    // which must not settle the count too early.
    const struct {
        QString text;
        int characters;
    } cases[] = {
        {QStringLiteral("hello"), 5},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("a\n\rb"), 4},
        {QStringLiteral("\r"), 1},
        {QStringLiteral("tab\there\x01"), 9},
        {QStringLiteral("caf\u00e9 \u00ff"), 6},
        {QStringLiteral("soft\u00adhyphen"), 11},
        {QStringLiteral("\u02ff\u0300"), 1},
        {QString(200, u'x') + QStringLiteral("e\u0301"), 201},
    };
    for (const auto& c : cases) EXPECT_EQ(TextMetrics::characterCount(c.text), c.characters) << show(c.text);
}

}  // namespace
}  // namespace tv
