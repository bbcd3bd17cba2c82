#include "app/EditGuards.h"

#include "app/DictationCycle.h"
#include "base/TextMetrics.h"

#include <QStringList>

namespace tv::EditGuards {

namespace {

const QStringList& englishKeywords() {
    static const QStringList keywords{
        QStringLiteral("rewrite"),        QStringLiteral("rephrase"),   QStringLiteral("summarize"),
        QStringLiteral("summarise"),      QStringLiteral("shorten"),    QStringLiteral("condense"),
        QStringLiteral("expand"),         QStringLiteral("elaborate"),  QStringLiteral("translate"),
        QStringLiteral("convert to"),     QStringLiteral("turn into"),  QStringLiteral("make it shorter"),
        QStringLiteral("make it longer"), QStringLiteral("in english"), QStringLiteral("in chinese"),
    };
    return keywords;
}

const QStringList& chineseKeywords() {
    static const QStringList keywords{
        QStringLiteral("重写"),     QStringLiteral("改写"),     QStringLiteral("总结"),
        QStringLiteral("概括"),     QStringLiteral("精简"),     QStringLiteral("缩短"),
        QStringLiteral("扩写"),     QStringLiteral("扩充"),     QStringLiteral("翻译"),
        QStringLiteral("改成英文"), QStringLiteral("改成中文"), QStringLiteral("翻成"),
        QStringLiteral("译成"),
    };
    return keywords;
}

}  // namespace

bool instructionLooksLikeRewrite(const QString& instruction) {
    const QString lower = instruction.toLower();
    for (const QString& keyword : englishKeywords()) {
        if (lower.contains(keyword)) return true;
    }
    for (const QString& keyword : chineseKeywords()) {
        if (instruction.contains(keyword)) return true;
    }
    return false;
}

QString ripEditTemplateMarkers(const QString& text) {
    QString result = text;
    for (const char* marker : {"[CURRENT TEXT]", "[/CURRENT TEXT]", "[INSTRUCTION]", "[/INSTRUCTION]"}) {
        result.remove(QLatin1String(marker));
    }
    const QString three = QStringLiteral("\n\n\n");
    while (result.contains(three)) result.replace(three, QStringLiteral("\n\n"));
    return result.trimmed();
}

std::optional<TooShortRefusal> tooShortRefusal(const PresetIdentity& style,
                                               const std::optional<AXFieldContext>& fieldContext,
                                               const QString& rawTranscript, const QString& output) {
    if (!style.isEdit() || !fieldContext || output.isEmpty()) return std::nullopt;
    const std::optional<QString> target = fieldContext->editTarget();
    if (!target || target->isEmpty()) return std::nullopt;

    const int targetLength = TextMetrics::characterCount(*target);
    const int outputLength = TextMetrics::characterCount(output);
    if (2 * outputLength >= targetLength || instructionLooksLikeRewrite(rawTranscript)) return std::nullopt;

    TooShortRefusal refusal;
    refusal.inputLength = targetLength;
    refusal.outputLength = outputLength;
    refusal.ratio = QString::asprintf("%.2f", double(outputLength) / double(targetLength));
    refusal.logFields = {
        {QStringLiteral("inputLen"), QString::number(targetLength)},
        {QStringLiteral("outputLen"), QString::number(outputLength)},
        {QStringLiteral("ratio"), refusal.ratio},
        // What the user said stays out of the log; its length is enough to tell cases apart.
        {QStringLiteral("instructionLen"), QString::number(TextMetrics::characterCount(rawTranscript))},
        {QStringLiteral("note"),
         QStringLiteral("LLM output dramatically shorter than input; not pasting. Output is on clipboard for "
                        "manual review.")},
    };
    refusal.menuMessage = QStringLiteral("Edit produced suspiciously short output (") +
                          QString::number(outputLength) + QStringLiteral(" chars vs ") +
                          QString::number(targetLength) +
                          QStringLiteral(
                              "). Not pasted. Check the clipboard if you wanted it; otherwise "
                              "rephrase the instruction.");
    return refusal;
}

ClearScope clearScope(const std::optional<AXFieldContext>& fieldContext) {
    return fieldContext && fieldContext->hasSelection() ? ClearScope::Selection : ClearScope::WholeField;
}

LogFields clearLogFields(ClearScope scope) {
    return {
        {QStringLiteral("scope"), clearScopeName(scope)},
        {QStringLiteral("note"), QStringLiteral("Edit produced empty output; treating as 'clear' intent")}};
}

ReplaceMode replaceMode(const PresetIdentity& style, const std::optional<AXFieldContext>& fieldContext) {
    if (!style.isEdit() || !fieldContext) return ReplaceMode::Insert;
    // A live selection is replaced by the paste itself.
    if (fieldContext->hasSelection()) return ReplaceMode::Insert;
    if (fieldContext->fullValue && !fieldContext->fullValue->isEmpty()) return ReplaceMode::ReplaceField;
    return ReplaceMode::Insert;
}

ReplaceMode replaceMode(const PresetIdentity& style, const DictationCycle& cycle) {
    return replaceMode(style, cycle.fieldContext);
}

}  // namespace tv::EditGuards
