#pragma once

#include "app/FieldContext.h"
#include "base/CycleLogContext.h"
#include "config/PresetIdentity.h"

#include <QString>

#include <optional>

namespace tv {
class DictationCycle;
}

// The rules that keep the built-in Edit style from destroying text the user already had. They
// apply to built-in Edit only; custom styles are never Edit styles, whatever their prompt says.
namespace tv::EditGuards {

inline const QString kRefusedPhase = QStringLiteral("edit-refused-too-short");
inline const QString kClearPhase = QStringLiteral("edit-clear");

// The instruction asks for a shorter or different text (rewrite, summary, expansion,
// translation), in English (any letter case) or Chinese.
bool instructionLooksLikeRewrite(const QString& instruction);

// Removes the envelope markers the model echoed, squeezes runs of three or more line feeds to
// two, and trims both ends.
QString ripEditTemplateMarkers(const QString& text);

struct TooShortRefusal {
    int inputLength = 0;   // T: user-perceived characters of the edit target
    int outputLength = 0;  // O
    QString ratio;         // O / T with two decimals
    LogFields logFields;   // inputLen, outputLen, ratio, instruction, note
    QString menuMessage;   // the menu's error line
};

// A successful, non-empty Edit output is refused when it is less than half as long as the text
// it would replace (2 * O < T) and the instruction did not ask for that. None means: paste it.
std::optional<TooShortRefusal> tooShortRefusal(const PresetIdentity& style,
                                               const std::optional<AXFieldContext>& fieldContext,
                                               const QString& rawTranscript, const QString& output);

// An empty Edit output means "delete": the selection when there is one, else the whole field.
ClearScope clearScope(const std::optional<AXFieldContext>& fieldContext);
LogFields clearLogFields(ClearScope scope);

// How an output of `style` is inserted: an Edit without a selection over a field with text
// replaces the whole field; everything else is pasted at the caret or over the selection.
ReplaceMode replaceMode(const PresetIdentity& style, const std::optional<AXFieldContext>& fieldContext);
ReplaceMode replaceMode(const PresetIdentity& style, const DictationCycle& cycle);

}  // namespace tv::EditGuards
