#pragma once

#include "base/NotificationCenter.h"
#include "refinement/ShadowLearner.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// Where a rule came from: the user, or an accepted learning suggestion.
enum class RuleSource { Manual, AutoLearned };
QString ruleSourceRawValue(RuleSource source);  // "manual", "autoLearned"

// Rows of the dictionary pane. Identities are fresh at every rebuild; no file stores them.
struct VocabularyEntry {
    QUuid id;
    QString text;
    friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

struct SmartCorrectionRule {
    QUuid id;
    QString from;
    QString to;
    RuleSource source = RuleSource::Manual;

    static SmartCorrectionRule fromRule(const SmartCorrections::Rule& rule);
    SmartCorrections::Rule toRule() const { return {from, to, source == RuleSource::AutoLearned}; }
    friend bool operator==(const SmartCorrectionRule&, const SmartCorrectionRule&) = default;
};

struct ReplacementRule {
    QUuid id;
    QString pattern;
    QString replacement;
    bool isRegex = false;
    bool caseSensitive = false;
    RuleSource source = RuleSource::Manual;

    static ReplacementRule fromRule(const WordReplacements::Rule& rule);
    // Through the rule constructor, so the matcher is compiled with this row's own case flag.
    WordReplacements::Rule toRule() const {
        return WordReplacements::Rule(pattern, replacement, isRegex, caseSensitive, source == RuleSource::AutoLearned);
    }
    friend bool operator==(const ReplacementRule&, const ReplacementRule&) = default;
};

// The model behind the dictionary pane: the three dictionary files as editable rows, the
// learner's pending suggestions, and the pane's entry fields. Every change is written at once
// through the shared dictionary objects, which it uses but does not own. Before it touches a
// file's rows it takes in an edit made to that file elsewhere since its rows were built, so a
// commit never writes over it. GUI thread only.
class DictionaryViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<VocabularyEntry> vocabularyEntries READ vocabularyEntries NOTIFY vocabularyEntriesChanged)
    Q_PROPERTY(QList<SmartCorrectionRule> smartCorrectionRules READ smartCorrectionRules NOTIFY smartCorrectionRulesChanged)
    Q_PROPERTY(QList<ReplacementRule> replacementRules READ replacementRules NOTIFY replacementRulesChanged)
    Q_PROPERTY(QList<LearningSuggestion> suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(QString draftVocabularyEntry READ draftVocabularyEntry WRITE setDraftVocabularyEntry NOTIFY draftVocabularyEntryChanged)
    Q_PROPERTY(QString draftSmartCorrectionFrom READ draftSmartCorrectionFrom WRITE setDraftSmartCorrectionFrom NOTIFY draftSmartCorrectionFromChanged)
    Q_PROPERTY(QString draftSmartCorrectionTo READ draftSmartCorrectionTo WRITE setDraftSmartCorrectionTo NOTIFY draftSmartCorrectionToChanged)
    Q_PROPERTY(QString draftReplacementPattern READ draftReplacementPattern WRITE setDraftReplacementPattern NOTIFY draftReplacementPatternChanged)
    Q_PROPERTY(QString draftReplacementText READ draftReplacementText WRITE setDraftReplacementText NOTIFY draftReplacementTextChanged)
    Q_PROPERTY(bool draftReplacementIsRegex READ draftReplacementIsRegex WRITE setDraftReplacementIsRegex NOTIFY draftReplacementIsRegexChanged)
    Q_PROPERTY(bool draftReplacementCaseSensitive READ draftReplacementCaseSensitive WRITE setDraftReplacementCaseSensitive NOTIFY draftReplacementCaseSensitiveChanged)

public:
    // The learner may be null. Rows come from the objects' current lists; no file is read here.
    DictionaryViewModel(Vocabulary& vocabulary, SmartCorrections& smartCorrections, WordReplacements& wordReplacements,
                        ShadowLearner* shadowLearner, QObject* parent = nullptr);
    ~DictionaryViewModel() override;

    const QList<VocabularyEntry>& vocabularyEntries() const { return vocabularyEntries_; }
    const QList<SmartCorrectionRule>& smartCorrectionRules() const { return smartCorrectionRules_; }
    const QList<ReplacementRule>& replacementRules() const { return replacementRules_; }
    const QList<LearningSuggestion>& suggestions() const { return suggestions_; }
    const QString& draftVocabularyEntry() const { return draftVocabularyEntry_; }
    const QString& draftSmartCorrectionFrom() const { return draftSmartCorrectionFrom_; }
    const QString& draftSmartCorrectionTo() const { return draftSmartCorrectionTo_; }
    const QString& draftReplacementPattern() const { return draftReplacementPattern_; }
    const QString& draftReplacementText() const { return draftReplacementText_; }
    bool draftReplacementIsRegex() const { return draftReplacementIsRegex_; }
    bool draftReplacementCaseSensitive() const { return draftReplacementCaseSensitive_; }

    void setDraftVocabularyEntry(const QString& text);
    void setDraftSmartCorrectionFrom(const QString& text);
    void setDraftSmartCorrectionTo(const QString& text);
    void setDraftReplacementPattern(const QString& text);
    void setDraftReplacementText(const QString& text);
    void setDraftReplacementIsRegex(bool on);
    void setDraftReplacementCaseSensitive(bool on);

    // Re-reads the three files and rebuilds every row with fresh identities.
    void reload();
    // Takes in every file whose time moved since its rows were last read or written (an edit in
    // a text editor), keeping the identity and any uncommitted edit of each row still there.
    // Reads only; writes nothing.
    void reloadIfChanged();
    void refreshSuggestions();

    // The operations that write give what the user should be told, in one sentence: why nothing
    // was written (a row its file cannot hold, a failed write), or where an unreadable file was
    // moved before the new one was written. Empty when there is nothing to tell.
    QString acceptSuggestion(const LearningSuggestion& suggestion);
    void rejectSuggestion(const LearningSuggestion& suggestion);

    QString addVocabularyEntry();
    // An empty text removes the chip.
    QString updateVocabularyEntry(const QUuid& id, const QString& text);
    QString removeVocabularyEntry(const QUuid& id);
    QString commitVocabulary();

    QString addSmartCorrectionRule();
    // The pane's in-place edit of a row; written by commitSmartCorrections().
    void editSmartCorrectionRule(const QUuid& id, const QString& from, const QString& to);
    QString removeSmartCorrectionRule(const QUuid& id);
    // Writes nothing while a row is one the file cannot hold (an empty side among them).
    QString commitSmartCorrections();

    QString addReplacementRule();
    // The pane's in-place edit of a row; written by commitReplacements().
    void editReplacementRule(const QUuid& id, const QString& pattern, const QString& replacement, bool isRegex,
                             bool caseSensitive);
    QString removeReplacementRule(const QUuid& id);
    // Writes nothing while a row is one the file cannot hold (an empty pattern among them).
    QString commitReplacements();

signals:
    void vocabularyEntriesChanged();
    void smartCorrectionRulesChanged();
    void replacementRulesChanged();
    void suggestionsChanged();
    void draftVocabularyEntryChanged();
    void draftSmartCorrectionFromChanged();
    void draftSmartCorrectionToChanged();
    void draftReplacementPatternChanged();
    void draftReplacementTextChanged();
    void draftReplacementIsRegexChanged();
    void draftReplacementCaseSensitiveChanged();

private:
    // What the rows of one file were built from, and the file's time then.
    template <typename Row>
    struct Snapshot {
        QList<Row> rows;
        std::optional<QDateTime> time;
    };

    template <typename T>
    void assign(T& field, const T& value, void (DictionaryViewModel::*changed)()) {
        if (field == value) return;
        field = value;
        emit(this->*changed)();
    }

    void rebuildVocabulary();
    void rebuildSmartCorrections();
    void rebuildReplacements();
    // Take in an outside edit of the file since the rows were built, keeping the identity (and
    // any in-place edit) of each row whose line is still there.
    void syncVocabulary();
    void syncSmartCorrections();
    void syncReplacements();
    template <typename Object, typename Row, typename Items, typename Make, typename Same>
    static bool syncRows(Object& object, Snapshot<Row>& base, QList<Row>& rows, Items items, Make make, Same same);
    void setVocabularyRows(QList<VocabularyEntry> rows);
    void setSmartCorrectionRows(QList<SmartCorrectionRule> rows);
    void setReplacementRows(QList<ReplacementRule> rows);
    // Writes the rows; `written` false when a row is one the file cannot hold (nothing is
    // written then) or the write failed.
    QString writeReplacements(bool* written = nullptr);

    Vocabulary& vocabulary_;
    SmartCorrections& smartCorrections_;
    WordReplacements& wordReplacements_;
    ShadowLearner* shadowLearner_;
    ScopedObserver shadowObserver_;

    QList<VocabularyEntry> vocabularyEntries_;
    QList<SmartCorrectionRule> smartCorrectionRules_;
    QList<ReplacementRule> replacementRules_;
    QList<LearningSuggestion> suggestions_;
    QString draftVocabularyEntry_;
    QString draftSmartCorrectionFrom_;
    QString draftSmartCorrectionTo_;
    QString draftReplacementPattern_;
    QString draftReplacementText_;
    bool draftReplacementIsRegex_ = false;
    bool draftReplacementCaseSensitive_ = false;

    Snapshot<VocabularyEntry> vocabularyBase_;
    Snapshot<SmartCorrectionRule> smartCorrectionsBase_;
    Snapshot<ReplacementRule> replacementsBase_;
};

}  // namespace tv
