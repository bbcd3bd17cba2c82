#pragma once

#include "config/Polisher.h"
#include "config/PolishPreset.h"
#include "config/PresetIdentity.h"

#include <QString>

namespace tv {

// The two texts a language model sees when it polishes a dictation: the system prompt (the
// style's prompt body and what is known about this dictation) and the user message. Both
// polishers use it, so remote and on-device models get the same words. Safe from any thread.
namespace PolishInstructions {

QString systemPrompt(const PolishContext& context);
QString userMessage(const QString& text, const PolishContext& context);

// The built-in style's shipped prompt ("" for verbatim), ignoring stored overrides.
QString defaultPromptBody(PolishPreset preset);
// Built-in: as above. Custom: the style's stored prompt, "" when the style is gone.
QString defaultPromptBody(const PresetIdentity& identity);

// "English", "Traditional Chinese", …; an unknown code comes back as passed in.
QString humanLanguageName(const QString& code);

// One prompt resource from `directory` (a resource path such as ":/prompts"): the trimmed UTF-8
// text, or `fallback` untrimmed with an error line when it is missing, unreadable or not UTF-8.
QString loadPrompt(const QString& directory, const QString& name, const QString& fallback);

}  // namespace PolishInstructions
}  // namespace tv
