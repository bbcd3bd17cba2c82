#pragma once

#include "config/Polisher.h"
#include "refinement/DictionaryFile.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>

namespace tv {

// One word-replacement rule with its matcher, compiled once when the rule is made.
class WordReplacementRule {
public:
    // An empty literal rule, which never matches.
    WordReplacementRule() : WordReplacementRule(QString(), QString(), false, false, false) {}
    // Compiles the matcher. A literal pattern is escaped and bounded as a word on a side whose
    // end character is a letter or number; matching ignores letter case unless caseSensitive.
    // An empty pattern, or an expression the engine refuses, gives a rule without a matcher.
    WordReplacementRule(QString pattern, QString replacement, bool isRegex, bool caseSensitive, bool autoLearned);

    const QString& pattern() const { return pattern_; }
    const QString& replacement() const { return replacement_; }
    bool isRegex() const { return isRegex_; }
    bool caseSensitive() const { return caseSensitive_; }
    bool autoLearned() const { return autoLearned_; }
    // The matcher, or null when the rule is inert.
    const QRegularExpression* compiled() const;
    // The expression text the matcher was built from.
    QString expressionText() const;

    // Every match replaced: a literal rule inserts its replacement as written; a regex rule's
    // replacement is a template where "$" and digits insert a group and "\" quotes a character.
    QString applyTo(const QString& text) const;

    // Same fields (the matcher follows from them, apart from an expression's case flag).
    friend bool operator==(const WordReplacementRule& a, const WordReplacementRule& b) {
        return a.pattern_ == b.pattern_ && a.replacement_ == b.replacement_ && a.isRegex_ == b.isRegex_ &&
               a.caseSensitive_ == b.caseSensitive_ && a.autoLearned_ == b.autoLearned_;
    }

private:
    struct Matcher;
    QString pattern_;
    QString replacement_;
    bool isRegex_ = false;
    bool caseSensitive_ = false;
    bool autoLearned_ = false;
    std::shared_ptr<const Matcher> matcher_;
};

// The user's deterministic fixes in "word_replacements.txt", literal or regular expression,
// applied to every dictation. GUI thread only.
class WordReplacements final : public DictionaryList<WordReplacementRule> {
public:
    using Rule = WordReplacementRule;

    // Without a path the file is "word_replacements.txt" in the data root as it is now.
    explicit WordReplacements(std::optional<QString> filePath = std::nullopt);

    static QString defaultFilePath();
    static QString defaultFileText();

    const QList<Rule>& currentRules() const { return items_; }
    // Stores the rules as given, matchers included, and rewrites the file; the failure of the
    // write, if any.
    std::optional<QString> setRules(const QList<Rule>& newRules) { return store(newRules); }
    // Reloads when the file changed, then runs every rule in order over the text.
    QString apply(const QString& text);
    // What the polish prompt shows of the current rules: each literal rule, in order; never a
    // regex rule. Callers reload first when they want the file's latest state.
    QList<ReplacementHint> replacementHints() const;

    static std::optional<Rule> parse(const QString& line);
    static QString serialize(const Rule& rule);
    // The rule reads back from its line as the same kind of rule with the same pattern and
    // replacement (up to spaces and tabs at their ends).
    static bool fileCanHold(const Rule& rule);
};

}  // namespace tv
