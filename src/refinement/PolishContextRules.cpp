#include "refinement/PolishContextRules.h"

#include "config/PreferencesStore.h"

namespace tv::PolishContextRules {

std::optional<QString> targetLanguage(const PresetIdentity& style) {
    if (!style.outputsTranslation()) return std::nullopt;
    const QString stored = PreferencesStore::shared().translationTargetLanguage();
    return stored.isEmpty() ? QStringLiteral("en") : stored;
}

void fillDictionary(PolishContext& context, const QStringList& vocabulary, const QList<ReplacementRuleView>& rules,
                    const QList<SmartCorrectionView>& corrections) {
    context.vocabularyTerms = vocabulary;
    context.replacementHints.clear();
    for (const ReplacementRuleView& rule : rules)
        if (!rule.isRegex) context.replacementHints.append({rule.pattern, rule.replacement});
    context.aliasHints.clear();
    for (const SmartCorrectionView& c : corrections) context.aliasHints.append({c.from, c.to});
}

void fillDictionary(PolishContext& context, VocabularySource* vocabulary, DictionaryHintSource* hints) {
    QStringList terms;
    if (vocabulary) {
        vocabulary->reloadIfChanged();
        terms = vocabulary->currentEntries();
    }
    QList<ReplacementRuleView> rules;
    QList<SmartCorrectionView> corrections;
    if (hints) {
        hints->reloadIfChanged();
        rules = hints->replacementRules();
        corrections = hints->smartCorrections();
    }
    fillDictionary(context, terms, rules, corrections);
}

}  // namespace tv::PolishContextRules
