#include "DictionaryFixture.h"

#include "refinement/SmartCorrections.h"
#include "refinement/WordReplacements.h"

using namespace tv;

namespace {

class WordReplacementsTest : public tv::test::DictionaryFixture {
protected:
    // The rules that these file lines give.
    QList<WordReplacements::Rule> rulesOf(const QStringList& lines) {
        writeBytes(path("word_replacements.txt"), lines.join('\n').toUtf8());
        return WordReplacements(path("word_replacements.txt")).currentRules();
    }
    QString applyLines(const QStringList& lines, const QString& text) {
        writeBytes(path("word_replacements.txt"), lines.join('\n').toUtf8());
        return WordReplacements(path("word_replacements.txt")).apply(text);
    }
};

}  // namespace

TEST_F(WordReplacementsTest, RulesFromTheFileApplyAsWritten) {
    struct Case {
        const char* name;
        QStringList lines;
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"case-insensitive literal", {"teh => the"}, "Teh cat", "the cat"},
        {"leading boundary", {"mac os => macOS"}, "Mac OS and imac os", "macOS and imac os"},
        {"punctuation gets no boundary", {"-> => to"}, "a->b", "atob"},
        {"case flag", {"US => U.S. | case"}, "us and US", "us and U.S."},
        {"literal replacement inserts $ and \\ as written", {"pct => $1 \\ %"}, "5 pct", "5 $1 \\ %"},
        {"regex group", {"/(\\d+) pct/ => $1 %"}, "5 pct", "5 %"},
        {"Chinese literal alone", {QString::fromUtf8("中文 => Chinese")}, QString::fromUtf8("中文"), "Chinese"},
        {"Chinese literal beside Latin", {QString::fromUtf8("中文 => Chinese")}, QString::fromUtf8("说 中文, ok"),
         QString::fromUtf8("说 Chinese, ok")},
        // Chinese and Japanese put no spaces between words: a rule ending in an ideograph has no
        // edge to look for, and an ideograph or kana beside a Latin word is no word going on.
        {"Chinese literal inside running Chinese", {QString::fromUtf8("中文 => Chinese")},
         QString::fromUtf8("我说中文好"), QString::fromUtf8("我说Chinese好")},
        {"Latin literal inside running Chinese and Japanese", {"git => Git"},
         QString::fromUtf8("我用git写, gitを使う, digit"), QString::fromUtf8("我用Git写, Gitを使う, digit")},
        // A word that ends in a vowel sign (a mark): ICU counts marks as word characters.
        {"Devanagari literal ending in a vowel sign", {QString::fromUtf8("नमस्ते => hello")},
         QString::fromUtf8("नमस्ते दोस्त"), QString::fromUtf8("hello दोस्त")},
        // The first code point is a surrogate pair; its boundary is decided on the code point.
        {"supplementary-plane letter", {QString::fromUtf8("𝐀 => X")}, QString::fromUtf8("𝐀 a𝐀"),
         QString::fromUtf8("X a𝐀")},
        {"supplementary-plane ideograph", {QString::fromUtf8("𠀀 => X")}, QString::fromUtf8("𠀀 a𠀀"),
         QString::fromUtf8("X aX")},
        {"empty replacement deletes", {"uh =>"}, "uh well uh", " well "},
        {"rules run in order", {"a => b", "b => c"}, "a", "c"},
        {"regex ignores case from the file", {"/colou?r/ => color | case | auto"}, "COLOUR colour", "color color"},
        {"expression PCRE2 refuses stays inert", {"/[/ => x"}, "a [ b", "a [ b"},
        {"empty expression never matches", {"// => x"}, "abc", "abc"},
        {"$10 with one group is group 1 then 0", {"/(a)/ => <$10>"}, "a", "<a0>"},
        {"$10 with ten groups", {"/(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)/ => $10"}, "abcdefghij", "j"},
        {"lone $ and \\$ are literal", {"/(a)/ => $ \\$1"}, "a", "$ $1"},
        {"group beyond the expression inserts nothing", {"/(a)/ => <$2>"}, "a", "<>"},
        {"Qt's \\1 form does not leak in", {"/(a)(b)/ => \\2$2$1"}, "ab", "2ba"},
        {"whole match", {"/b+/ => <$0>"}, "abbc", "a<bb>c"},
        {"inline options", {"/(?-i)Ab/ => x"}, "ab Ab", "ab x"},
    };
    for (const Case& c : cases) EXPECT_EQ(applyLines(c.lines, c.input), c.expected) << c.name;
}

TEST_F(WordReplacementsTest, LinesParseIntoTheirFieldsAndBackIntoTheirNormalForm) {
    struct Case {
        QString line;
        bool parses;
        QString pattern, replacement;
        bool isRegex, caseSensitive, autoLearned;
        QString written;
    };
    const Case cases[] = {
        {"teh => the", true, "teh", "the", false, false, false, "teh => the"},
        {"a => b | c", true, "a", "b", false, false, false, "a => b"},
        {"US=>U.S.|CASE|Auto", true, "US", "U.S.", false, true, true, "US => U.S. | case | auto"},
        {"/colou?r/ => color | case | auto", true, "colou?r", "color", true, false, true, "/colou?r/ => color | auto"},
        {"x => a => b", true, "x", "a => b", false, false, false, "x => a => b"},
        {"uh =>", true, "uh", "", false, false, false, "uh => "},
        {"/[/ => x", true, "[", "x", true, false, false, "/[/ => x"},
        {"foo", false},
        {"=> bar", false},
        {"/abc => x", false},
        {"/ => x", false},
    };
    for (const Case& c : cases) {
        const auto rules = rulesOf({c.line});
        if (!c.parses) {
            EXPECT_TRUE(rules.isEmpty()) << qPrintable(c.line);
            continue;
        }
        ASSERT_EQ(rules.size(), 1) << qPrintable(c.line);
        const auto& r = rules.first();
        EXPECT_EQ(r.pattern(), c.pattern) << qPrintable(c.line);
        EXPECT_EQ(r.replacement(), c.replacement) << qPrintable(c.line);
        EXPECT_EQ(r.isRegex(), c.isRegex) << qPrintable(c.line);
        EXPECT_EQ(r.caseSensitive(), c.caseSensitive) << qPrintable(c.line);
        EXPECT_EQ(r.autoLearned(), c.autoLearned) << qPrintable(c.line);
        EXPECT_EQ(WordReplacements::serialize(r), c.written) << qPrintable(c.line);
    }
}

TEST_F(WordReplacementsTest, SetRulesRoundTripsWhatTheFileCanHold) {
    using Rule = WordReplacements::Rule;
    const QList<Rule> held = {
        Rule("teh", "the", false, false, false),      Rule("US", "U.S.", false, true, false),
        Rule("(\\d+) pct", "$1 %", true, false, true), Rule("uh", "", false, false, false),
        Rule("AT&T", "AT&T Inc.", false, false, true), Rule("[", "x", true, false, false),
    };
    WordReplacements w(path("word_replacements.txt"));
    w.setRules(held);
    EXPECT_TRUE(readBytes(path("word_replacements.txt"))
                    .endsWith("\n\nteh => the\nUS => U.S. | case\n/(\\d+) pct/ => $1 % | auto\nuh => \n"
                              "AT&T => AT&T Inc. | auto\n/[/ => x\n"));
    for (const Rule& r : held) EXPECT_TRUE(WordReplacements::fileCanHold(r)) << qPrintable(r.pattern());
    w.reload();
    EXPECT_EQ(w.currentRules(), held);
    EXPECT_EQ(w.replacementHints(), (QList<ReplacementHint>{{"teh", "the"}, {"US", "U.S."}, {"uh", ""},
                                                            {"AT&T", "AT&T Inc."}}))
        << "literal rules only, in order";

    // What the file cannot hold reads back as something else, or not at all.
    const QList<Rule> unheld = {
        Rule("a", "b | c", false, false, false),  // the text after "|" becomes flags
        Rule("a => b", "c", false, false, false),  // the pattern ends at the first "=>"
        Rule("/x", "y", false, false, false),      // taken for a regex line
        Rule("#x", "y", false, false, false),      // taken for a comment
        Rule("a\nb", "c", false, false, false),    // split across two lines
        Rule("", "c", false, false, false),        // an empty pattern is rejected
    };
    for (const Rule& r : unheld) {
        EXPECT_FALSE(WordReplacements::fileCanHold(r)) << qPrintable(r.pattern());
        w.setRules({r});
        w.reload();
        EXPECT_NE(w.currentRules(), QList<Rule>{r}) << qPrintable(r.pattern());
    }
}

TEST_F(WordReplacementsTest, MatchersAreBuiltOnceWithBoundariesOnLetterAndNumberEnds) {
    using Rule = WordReplacements::Rule;
    const Rule mr("Mr.", "Mister", false, false, false);
    ASSERT_NE(mr.compiled(), nullptr);
    EXPECT_TRUE(mr.expressionText().startsWith("(?<!")) << qPrintable(mr.expressionText());
    EXPECT_TRUE(mr.expressionText().endsWith("Mr\\.")) << qPrintable(mr.expressionText());
    EXPECT_EQ(mr.applyTo("Mr. Smith, mr.x, xMr."), "Mister Smith, Misterx, xMr.");
    EXPECT_EQ(Rule("AT&T", "ATT", false, false, false).applyTo("AT&T AT&Tx"), "ATT AT&Tx");
    EXPECT_EQ(Rule("", "x", false, false, false).compiled(), nullptr);
    EXPECT_EQ(Rule("(", "x", true, false, false).compiled(), nullptr);
    // A case-sensitive regex built in memory matches with case until the file is read again.
    WordReplacements w(path("word_replacements.txt"));
    w.setRules({Rule("Ab", "x", true, true, false)});
    EXPECT_EQ(w.apply("ab Ab"), "ab x");
    w.reload();
    EXPECT_EQ(w.apply("ab Ab"), "x x");
}

TEST(SmartCorrectionsLines, ParseIntoRulesAndWriteBackInNormalForm) {
    struct Case {
        QString line;
        std::optional<SmartCorrections::Rule> rule;
        QString written;
    };
    const QString hamas = QString::fromUtf8("哈马斯");
    const Case cases[] = {
        {hamas + " => Hermes", SmartCorrections::Rule{hamas, "Hermes", false}, hamas + " => Hermes"},
        {"thyme => time | AUTO", SmartCorrections::Rule{"thyme", "time", true}, "thyme => time | auto"},
        {"thyme => time | case", SmartCorrections::Rule{"thyme", "time", false}, "thyme => time"},
        {"thyme => time | auto | x", SmartCorrections::Rule{"thyme", "time", false}, "thyme => time"},
        {"a => | auto", SmartCorrections::Rule{"a", "auto", false}, "a => auto"},
        {"a|b => c => d", SmartCorrections::Rule{"a|b", "c => d", false}, "a|b => c => d"},
        {"thyme =>", std::nullopt, {}},
        {"=> time", std::nullopt, {}},
        {"thyme time", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto rule = SmartCorrections::parse(c.line);
        EXPECT_EQ(rule, c.rule) << qPrintable(c.line);
        if (rule) {
            EXPECT_EQ(SmartCorrections::serialize(*rule), c.written) << qPrintable(c.line);
        }
    }
    EXPECT_FALSE(SmartCorrections::fileCanHold({"a => b", "c", false}));
    EXPECT_FALSE(SmartCorrections::fileCanHold({"a", "b | c", false}));
    EXPECT_FALSE(SmartCorrections::fileCanHold({"#a", "b", false}));
    EXPECT_TRUE(SmartCorrections::fileCanHold({"a|b", "c => d", false}));
}
