#include "refinement/PolishContextRules.h"

#include "config/PreferencesStore.h"

namespace tv::PolishContextRules {

std::optional<QString> targetLanguage(const PresetIdentity& style) {
    if (!style.outputsTranslation()) return std::nullopt;
    const QString stored = PreferencesStore::shared().translationTargetLanguage();
    return stored.isEmpty() ? QStringLiteral("en") : stored;
}

void fillDictionary(PolishContext& context, const QStringList& vocabulary, const QList<WordReplacementRule>& rules,
                    const QList<SmartCorrectionsRule>& corrections) {
    context.vocabularyTerms = vocabulary;
    context.replacementHints.clear();
    for (const WordReplacementRule& rule : rules)
        if (!rule.isRegex()) context.replacementHints.append({rule.pattern(), rule.replacement()});
    context.aliasHints.clear();
    for (const SmartCorrectionsRule& c : corrections) context.aliasHints.append({c.from, c.to});
}

void fillDictionary(PolishContext& context, Vocabulary* vocabulary, WordReplacements* replacements,
                    SmartCorrections* corrections) {
    QStringList terms;
    if (vocabulary) {
        vocabulary->reloadIfChanged();
        terms = vocabulary->currentEntries();
    }
    QList<WordReplacementRule> rules;
    if (replacements) {
        replacements->reloadIfChanged();
        rules = replacements->currentRules();
    }
    QList<SmartCorrectionsRule> aliases;
    if (corrections) {
        corrections->reloadIfChanged();
        aliases = corrections->currentRules();
    }
    fillDictionary(context, terms, rules, aliases);
}

}  // namespace tv::PolishContextRules
