#include "app/DictationCycle.h"
#include "app/EditGuards.h"
#include "app/LogText.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

const PresetIdentity kEdit = PresetIdentity::builtIn(PolishPreset::Edit);

AXFieldContext field(std::optional<QString> fullValue, std::optional<QString> selectedText = std::nullopt) {
    AXFieldContext context;
    context.fullValue = std::move(fullValue);
    context.selectedText = std::move(selectedText);
    return context;
}

TEST(EditGuards, InstructionLooksLikeRewrite) {
    const struct {
        const char* instruction;
        bool rewrite;
    } cases[] = {
        {"SUMMARIZE this please", true},
        {"Summarise it", true},
        {"could you Make It Shorter", true},
        {"say it in English", true},
        {"convert to bullet points", true},
        {"请总结一下", true},
        {"把这段改成英文", true},
        {"译成日文", true},
        {"fix the typo in the second line", false},
        {"change Tuesday to Wednesday", false},
        {"把星期二改成星期三", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditGuards::instructionLooksLikeRewrite(QString::fromUtf8(c.instruction)), c.rewrite)
            << c.instruction;
    }
}

TEST(EditGuards, RipEditTemplateMarkers) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"[CURRENT TEXT]\nHello there\n[/CURRENT TEXT]", "Hello there"},
        {"[INSTRUCTION]\n\n\n[/INSTRUCTION]\n[CURRENT TEXT][/CURRENT TEXT]\n\n", ""},
        {"One\n\n\n\n\nTwo\n\n\n\n\nThree", "One\n\nTwo\n\nThree"},
        {"keep [current text] lower case", "keep [current text] lower case"},
        {"A\n\nB", "A\n\nB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditGuards::ripEditTemplateMarkers(QString::fromUtf8(c.input)), QString::fromUtf8(c.output))
            << c.input;
    }
}

TEST(EditGuards, RefusesAnOutputUnderHalfTheTarget) {
    const AXFieldContext thousand = field(QString(1000, QLatin1Char('a')));
    const QString correction = QStringLiteral("fix the \"typo\"\nplease");

    const auto refusal =
        EditGuards::tooShortRefusal(kEdit, thousand, correction, QString(499, QLatin1Char('b')));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->ratio, QStringLiteral("0.50"));
    EXPECT_EQ(
        refusal->menuMessage,
        QStringLiteral("Edit produced suspiciously short output (499 chars vs 1000). Not pasted. Check the "
                       "clipboard if you wanted it; otherwise rephrase the instruction."));
    const LogFields expected{
        {QStringLiteral("inputLen"), QStringLiteral("1000")},
        {QStringLiteral("outputLen"), QStringLiteral("499")},
        {QStringLiteral("ratio"), QStringLiteral("0.50")},
        {QStringLiteral("instructionLen"), QStringLiteral("21")},
        {QStringLiteral("note"),
         QStringLiteral("LLM output dramatically shorter than input; not pasting. Output is "
                        "on clipboard for manual review.")},
    };
    EXPECT_EQ(refusal->logFields, expected);

    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, thousand, correction, QString(500, QLatin1Char('b'))));
}

TEST(EditGuards, RefusalPassesWhenItDoesNotApply) {
    const QString correction = QStringLiteral("fix it");
    const QString shortOutput = QStringLiteral("x");
    // The selection is the target when there is one; the full value otherwise.
    EXPECT_TRUE(EditGuards::tooShortRefusal(kEdit, field(QStringLiteral("ab"), QString(600, u'y')),
                                            correction, QString(100, u'z')));
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(QString(600, u'a'), QStringLiteral("abc")),
                                             correction, QStringLiteral("ab")));
    // Asked for a summary, in either language.
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(std::nullopt, QString(600, u'y')),
                                             QStringLiteral("Summarize this"), QString(100, u'z')));
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(std::nullopt, QString(600, u'y')),
                                             QStringLiteral("总结一下"), QString(100, u'z')));
    // No context, no target, an empty output, or a style that is not built-in Edit.
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, std::nullopt, correction, shortOutput));
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(QString(), QString()), correction, shortOutput));
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(QString(600, u'a')), correction, QString()));
    EXPECT_FALSE(EditGuards::tooShortRefusal(PresetIdentity::builtIn(PolishPreset::Shape),
                                             field(QString(600, u'a')), correction, shortOutput));
    EXPECT_FALSE(EditGuards::tooShortRefusal(PresetIdentity::custom(QUuid::createUuid()),
                                             field(QString(600, u'a')), correction, shortOutput));
}

TEST(EditGuards, LengthsAreUserPerceivedCharacters) {
    // Ten flags are 40 UTF-16 units; five of them must pass against ten.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const auto refusal =
        EditGuards::tooShortRefusal(kEdit, field(flag.repeated(10)), QStringLiteral("fix"), flag.repeated(4));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->inputLength, 10);
    EXPECT_EQ(refusal->outputLength, 4);
    EXPECT_FALSE(EditGuards::tooShortRefusal(kEdit, field(flag.repeated(10)), QStringLiteral("fix"),
                                             flag.repeated(5)));
}

TEST(EditGuards, ClearScopeAndReplaceMode) {
    EXPECT_EQ(EditGuards::clearScope(field(QStringLiteral("abc"), QStringLiteral("b"))),
              ClearScope::Selection);
    EXPECT_EQ(EditGuards::clearScope(field(QStringLiteral("abc"), QString())), ClearScope::WholeField);
    EXPECT_EQ(EditGuards::clearScope(std::nullopt), ClearScope::WholeField);
    EXPECT_EQ(EditGuards::clearLogFields(ClearScope::WholeField),
              (LogFields{{QStringLiteral("scope"), QStringLiteral("wholeField")},
                         {QStringLiteral("note"),
                          QStringLiteral("Edit produced empty output; treating as 'clear' intent")}}));

    const struct {
        PresetIdentity style;
        std::optional<AXFieldContext> context;
        ReplaceMode mode;
    } cases[] = {
        {kEdit, field(QStringLiteral("abc"), QStringLiteral("b")), ReplaceMode::Insert},
        {kEdit, field(QStringLiteral("abc")), ReplaceMode::ReplaceField},
        {kEdit, field(QStringLiteral("abc"), QString()), ReplaceMode::ReplaceField},
        {kEdit, field(QString()), ReplaceMode::Insert},
        {kEdit, field(std::nullopt), ReplaceMode::Insert},
        {kEdit, std::nullopt, ReplaceMode::Insert},
        {PresetIdentity::builtIn(PolishPreset::Minimal), field(QStringLiteral("abc")), ReplaceMode::Insert},
        {PresetIdentity::custom(QUuid::createUuid()), field(QStringLiteral("abc")), ReplaceMode::Insert},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditGuards::replaceMode(c.style, c.context), c.mode) << c.style.id().toStdString();
    EXPECT_EQ(replaceModeName(ReplaceMode::ReplaceField), QStringLiteral("replaceField"));

    const DictationCycle cycle(kEdit, Provider::LocalWhisper, VolcengineMode::Faithful, std::nullopt,
                               field(QStringLiteral("abc")), std::nullopt);
    EXPECT_EQ(EditGuards::replaceMode(cycle.preset, cycle), ReplaceMode::ReplaceField);
}

TEST(LogText, QuotedIsTheEscapedDebugForm) {
    EXPECT_EQ(LogText::quoted(QStringLiteral("a\"b\\c\nd\re\tf")),
              QStringLiteral("\"a\\\"b\\\\c\\nd\\re\\tf\""));
    EXPECT_EQ(LogText::quoted(QString(QChar(0x1B)) + QChar(0)), QStringLiteral("\"\\u{1b}\\0\""));
    EXPECT_EQ(LogText::quoted(QStringLiteral("好 é")), QStringLiteral("\"好 é\""));
    EXPECT_EQ(LogText::quotedPrefix(QStringLiteral("abcdef"), 3), QStringLiteral("\"abc\""));
}

}  // namespace
}  // namespace tv
