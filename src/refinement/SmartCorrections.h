#pragma once

#include "config/Polisher.h"
#include "refinement/DictionaryFile.h"

#include <QList>
#include <QString>

#include <optional>

namespace tv {

struct SmartCorrectionsRule {
    QString from;
    QString to;
    bool autoLearned = false;

    friend bool operator==(const SmartCorrectionsRule&, const SmartCorrectionsRule&) = default;
};

// Context-dependent fixes in "smart_corrections.txt", passed to the LLM as alias hints and never
// applied by us. GUI thread only.
class SmartCorrections final : public DictionaryList<SmartCorrectionsRule> {
public:
    using Rule = SmartCorrectionsRule;

    // Without a path the file is "smart_corrections.txt" in the data root as it is now.
    explicit SmartCorrections(std::optional<QString> filePath = std::nullopt);

    static QString defaultFilePath();
    static QString defaultFileText();

    const QList<Rule>& currentRules() const { return items_; }
    // The failure of the write, if any.
    std::optional<QString> setRules(const QList<Rule>& newRules) { return store(newRules); }
    // One alias hint per current rule, in order (the auto-learned mark is not passed on).
    // Callers reload first when they want the file's latest state.
    QList<AliasHint> aliasHints() const;

    // A trimmed file line as a rule, or none.
    static std::optional<Rule> parse(const QString& line);
    static QString serialize(const Rule& rule);
    // The rule reads back from its line as written (up to spaces and tabs at the ends of its sides).
    static bool fileCanHold(const Rule& rule);
};

}  // namespace tv
