#pragma once

#include "config/Polisher.h"
#include "config/PresetIdentity.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// How the dictation cycle and the playground fill the parts of a polish context they share.
namespace PolishContextRules {

// The "translationTargetLanguage" setting ("en" when unset) for a style that translates; none
// otherwise.
std::optional<QString> targetLanguage(const PresetIdentity& style);

// Vocabulary terms as they are; literal replacement rules (never regular expressions) as
// replacement hints; every smart correction as an alias hint; all in file order, uncapped.
void fillDictionary(PolishContext& context, const QStringList& vocabulary, const QList<WordReplacementRule>& rules,
                    const QList<SmartCorrectionsRule>& corrections);
// The same from the live objects, each reloaded first when its file changed; a missing object
// gives an empty list.
void fillDictionary(PolishContext& context, Vocabulary* vocabulary, WordReplacements* replacements,
                    SmartCorrections* corrections);

}  // namespace PolishContextRules
}  // namespace tv
