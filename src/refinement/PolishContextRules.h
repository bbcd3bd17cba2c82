#pragma once

#include "config/Polisher.h"
#include "config/PresetIdentity.h"
#include "config/VocabularySource.h"

#include <QList>
#include <QString>

#include <optional>

namespace tv {

// What the polish hints need of a word-replacement rule and of a smart correction.
struct ReplacementRuleView {
    QString pattern;
    QString replacement;
    bool isRegex = false;
};
struct SmartCorrectionView {
    QString from;
    QString to;
};

// The word-replacement and smart-correction files as the polish context reads them.
class DictionaryHintSource {
public:
    virtual ~DictionaryHintSource() = default;
    virtual void reloadIfChanged() = 0;
    virtual QList<ReplacementRuleView> replacementRules() const = 0;
    virtual QList<SmartCorrectionView> smartCorrections() const = 0;
};

// How the dictation cycle and the playground fill the parts of a polish context they share.
namespace PolishContextRules {

// The "translationTargetLanguage" setting ("en" when unset) for a style that translates; none
// otherwise.
std::optional<QString> targetLanguage(const PresetIdentity& style);

// Vocabulary terms as they are; literal replacement rules (never regular expressions) as
// replacement hints; every smart correction as an alias hint; all in file order, uncapped.
void fillDictionary(PolishContext& context, const QStringList& vocabulary, const QList<ReplacementRuleView>& rules,
                    const QList<SmartCorrectionView>& corrections);
// The same from the live objects, each reloaded first when its file changed; a missing object
// gives empty lists.
void fillDictionary(PolishContext& context, VocabularySource* vocabulary, DictionaryHintSource* hints);

}  // namespace PolishContextRules
}  // namespace tv
