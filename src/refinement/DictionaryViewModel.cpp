#include "refinement/DictionaryViewModel.h"

#include "base/Logger.h"
#include "base/Notifications.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace tv {

namespace {

RuleSource sourceOf(bool autoLearned) { return autoLearned ? RuleSource::AutoLearned : RuleSource::Manual; }

QString trimmed(const QString& text) { return DictionaryFile::trimSpacesAndTabs(text); }

template <typename Row>
qsizetype indexOf(const QList<Row>& rows, const QUuid& id) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
    return it == rows.end() ? -1 : it - rows.begin();
}

// The rows for a file's items: an item that matches a row of the last build keeps that row's
// identity and its current (possibly edited) form; any other item is a fresh row. Gives the rows
// as the file holds them and the rows to show.
template <typename Row, typename Item, typename Make, typename Same>
std::pair<QList<Row>, QList<Row>> mergeRows(const QList<Item>& items, const QList<Row>& base, const QList<Row>& current,
                                            Make make, Same same) {
    QList<bool> used(base.size(), false);
    QList<Row> fileRows, shown;
    for (const Item& item : items) {
        Row fileRow = make(item);
        Row row = fileRow;
        for (qsizetype i = 0; i < base.size(); ++i) {
            if (used[i] || !same(base[i], item)) continue;
            used[i] = true;
            fileRow.id = base[i].id;
            const qsizetype at = indexOf(current, base[i].id);
            row = at >= 0 ? current[at] : fileRow;
            break;
        }
        fileRows.append(fileRow);
        shown.append(row);
    }
    return {fileRows, shown};
}

// The row with that id changed by `edit`, or removed when `edit` is null; false when none has it.
template <typename Row, typename Edit>
bool changeRow(QList<Row>& rows, const QUuid& id, Edit edit) {
    const qsizetype at = indexOf(rows, id);
    if (at < 0) return false;
    if constexpr (std::is_same_v<Edit, std::nullptr_t>)
        rows.removeAt(at);
    else
        edit(rows[at]);
    return true;
}

// Logs the refusal (without the rule's text) and gives the sentence the pane shows.
QString unstorable(const char* fileName) {
    Logger::error(
        QStringLiteral("[dictionary] not saved: a rule cannot be written to %1 as it stands (an empty "
                       "pattern or side, a \"|\" on its right side, a \"=>\" on its left, a line break, "
                       "or a left side starting with \"#\" or, for a plain pattern, \"/\")")
            .arg(QLatin1String(fileName)));
    const QString name = QLatin1String(fileName);
    if (name == QLatin1String("vocabulary.txt"))
        return QStringLiteral("Not saved: vocabulary.txt cannot hold a word that starts with \"#\" or holds a line "
                              "break.");
    const QString empty = name == QLatin1String("smart_corrections.txt") ? QStringLiteral("an empty side")
                                                                         : QStringLiteral("an empty pattern");
    return QStringLiteral(
               "Not saved: %1 cannot hold a rule with %2, \"=>\" on its left side, \"|\" on its right "
               "side, a line break, or a left side starting with \"#\" (or, for a plain pattern, \"/\").")
        .arg(name, empty);
}

// What a write through a dictionary object tells the user (the object has logged it already).
template <typename Object>
QString writeNotice(const Object& object, const std::optional<QString>& failure, const char* fileName) {
    const QString name = QLatin1String(fileName);
    if (failure) return QStringLiteral("Not saved: writing %1 failed (%2).").arg(name, *failure);
    if (const auto& aside = object.setAsideByLastWrite())
        return QStringLiteral("%1 could not be read; it was moved to %2 and a new one was written.").arg(name, *aside);
    return {};
}

// A row edited to an empty pattern, or to an empty side of a correction, would vanish from the
// file (it reads no rule from such a line); it is refused like any other rule the file cannot
// hold, and the row stays until it is fixed or deleted.
bool lacksASide(const SmartCorrectionRule& r) { return trimmed(r.from).isEmpty() || trimmed(r.to).isEmpty(); }
bool lacksASide(const ReplacementRule& r) { return trimmed(r.pattern).isEmpty(); }

// The rows' rules written through the object; nothing at all when one is a rule its file cannot hold.
template <typename Object, typename Row>
QString writeRules(Object& object, const QList<Row>& rows, const char* fileName, bool& written) {
    written = false;
    QList<typename Object::Rule> rules;
    for (const Row& row : rows) {
        if (lacksASide(row)) return unstorable(fileName);
        auto rule = row.toRule();
        if (!Object::fileCanHold(rule)) return unstorable(fileName);
        rules.append(std::move(rule));
    }
    const std::optional<QString> failure = object.setRules(rules);
    written = !failure;
    return writeNotice(object, failure, fileName);
}

VocabularyEntry chip(const QString& text) { return {QUuid::createUuid(), text}; }

bool sameContent(const SmartCorrectionRule& row, const SmartCorrections::Rule& rule) { return row.toRule() == rule; }

bool sameContent(const ReplacementRule& row, const WordReplacements::Rule& rule) {
    return row.pattern == rule.pattern() && row.replacement == rule.replacement() && row.isRegex == rule.isRegex() &&
           row.caseSensitive == rule.caseSensitive() && (row.source == RuleSource::AutoLearned) == rule.autoLearned();
}

}  // namespace

QString ruleSourceRawValue(RuleSource source) {
    return source == RuleSource::AutoLearned ? QStringLiteral("autoLearned") : QStringLiteral("manual");
}

SmartCorrectionRule SmartCorrectionRule::fromRule(const SmartCorrections::Rule& rule) {
    return {QUuid::createUuid(), rule.from, rule.to, sourceOf(rule.autoLearned)};
}

ReplacementRule ReplacementRule::fromRule(const WordReplacements::Rule& rule) {
    return {QUuid::createUuid(), rule.pattern(), rule.replacement(), rule.isRegex(), rule.caseSensitive(),
            sourceOf(rule.autoLearned())};
}

DictionaryViewModel::DictionaryViewModel(Vocabulary& vocabulary, SmartCorrections& smartCorrections,
                                         WordReplacements& wordReplacements, ShadowLearner* shadowLearner,
                                         QObject* parent)
    : QObject(parent),
      vocabulary_(vocabulary),
      smartCorrections_(smartCorrections),
      wordReplacements_(wordReplacements),
      shadowLearner_(shadowLearner) {
    rebuildVocabulary();
    rebuildSmartCorrections();
    rebuildReplacements();
    if (shadowLearner_) {
        suggestions_ = shadowLearner_->pendingSuggestions();
        // Later, never inside the learner's own call; dropped with this model.
        QPointer<DictionaryViewModel> self(this);
        auto& center = NotificationCenter::defaultCenter();
        shadowObserver_ = ScopedObserver(
            center, center.addObserver(
                        Notifications::ShadowLearnerDidChange, this,
                        [self](const Notification&) {
                            if (self) self->refreshSuggestions();
                        },
                        NotificationCenter::Delivery::Queued));
    }
}

DictionaryViewModel::~DictionaryViewModel() = default;

// ---- Entry fields

void DictionaryViewModel::setDraftVocabularyEntry(const QString& text) { assign(draftVocabularyEntry_, text, &DictionaryViewModel::draftVocabularyEntryChanged); }
void DictionaryViewModel::setDraftSmartCorrectionFrom(const QString& text) { assign(draftSmartCorrectionFrom_, text, &DictionaryViewModel::draftSmartCorrectionFromChanged); }
void DictionaryViewModel::setDraftSmartCorrectionTo(const QString& text) { assign(draftSmartCorrectionTo_, text, &DictionaryViewModel::draftSmartCorrectionToChanged); }
void DictionaryViewModel::setDraftReplacementPattern(const QString& text) { assign(draftReplacementPattern_, text, &DictionaryViewModel::draftReplacementPatternChanged); }
void DictionaryViewModel::setDraftReplacementText(const QString& text) { assign(draftReplacementText_, text, &DictionaryViewModel::draftReplacementTextChanged); }
void DictionaryViewModel::setDraftReplacementIsRegex(bool on) { assign(draftReplacementIsRegex_, on, &DictionaryViewModel::draftReplacementIsRegexChanged); }
void DictionaryViewModel::setDraftReplacementCaseSensitive(bool on) { assign(draftReplacementCaseSensitive_, on, &DictionaryViewModel::draftReplacementCaseSensitiveChanged); }

// ---- Rows

void DictionaryViewModel::setVocabularyRows(QList<VocabularyEntry> rows) {
    vocabularyEntries_ = std::move(rows);
    emit vocabularyEntriesChanged();
}

void DictionaryViewModel::setSmartCorrectionRows(QList<SmartCorrectionRule> rows) {
    smartCorrectionRules_ = std::move(rows);
    emit smartCorrectionRulesChanged();
}

void DictionaryViewModel::setReplacementRows(QList<ReplacementRule> rows) {
    replacementRules_ = std::move(rows);
    emit replacementRulesChanged();
}

void DictionaryViewModel::rebuildVocabulary() {
    QList<VocabularyEntry> rows;
    for (const QString& term : vocabulary_.currentEntries()) rows.append(chip(term));
    vocabularyBase_ = {rows, vocabulary_.lastLoadedModificationTime()};
    setVocabularyRows(std::move(rows));
}

void DictionaryViewModel::rebuildSmartCorrections() {
    QList<SmartCorrectionRule> rows;
    for (const auto& rule : smartCorrections_.currentRules()) rows.append(SmartCorrectionRule::fromRule(rule));
    smartCorrectionsBase_ = {rows, smartCorrections_.lastLoadedModificationTime()};
    setSmartCorrectionRows(std::move(rows));
}

void DictionaryViewModel::rebuildReplacements() {
    QList<ReplacementRule> rows;
    for (const auto& rule : wordReplacements_.currentRules()) rows.append(ReplacementRule::fromRule(rule));
    replacementsBase_ = {rows, wordReplacements_.lastLoadedModificationTime()};
    setReplacementRows(std::move(rows));
}

template <typename Object, typename Row, typename Items, typename Make, typename Same>
bool DictionaryViewModel::syncRows(Object& object, Snapshot<Row>& base, QList<Row>& rows, Items items, Make make,
                                   Same same) {
    if (object.currentModificationTime() == base.time) return false;
    object.reload();
    auto [fileRows, shown] = mergeRows(items(), base.rows, rows, make, same);
    base = {std::move(fileRows), object.lastLoadedModificationTime()};
    rows = std::move(shown);
    return true;
}

void DictionaryViewModel::syncVocabulary() {
    if (syncRows(vocabulary_, vocabularyBase_, vocabularyEntries_, [this] { return vocabulary_.currentEntries(); },
                 chip, [](const VocabularyEntry& row, const QString& term) { return row.text == term; }))
        emit vocabularyEntriesChanged();
}

void DictionaryViewModel::syncSmartCorrections() {
    if (syncRows(smartCorrections_, smartCorrectionsBase_, smartCorrectionRules_,
                 [this] { return smartCorrections_.currentRules(); },
                 &SmartCorrectionRule::fromRule,
                 [](const SmartCorrectionRule& row, const SmartCorrections::Rule& rule) { return sameContent(row, rule); }))
        emit smartCorrectionRulesChanged();
}

void DictionaryViewModel::syncReplacements() {
    if (syncRows(wordReplacements_, replacementsBase_, replacementRules_,
                 [this] { return wordReplacements_.currentRules(); },
                 &ReplacementRule::fromRule,
                 [](const ReplacementRule& row, const WordReplacements::Rule& rule) { return sameContent(row, rule); }))
        emit replacementRulesChanged();
}

void DictionaryViewModel::reloadIfChanged() {
    syncVocabulary();
    syncSmartCorrections();
    syncReplacements();
}

void DictionaryViewModel::reload() {
    vocabulary_.reload();
    smartCorrections_.reload();
    wordReplacements_.reload();
    rebuildVocabulary();
    rebuildSmartCorrections();
    rebuildReplacements();
    refreshSuggestions();
}

void DictionaryViewModel::refreshSuggestions() {
    suggestions_ = shadowLearner_ ? shadowLearner_->pendingSuggestions() : QList<LearningSuggestion>{};
    emit suggestionsChanged();
}

// ---- Vocabulary

QString DictionaryViewModel::addVocabularyEntry() {
    const QString text = trimmed(draftVocabularyEntry_);
    if (text.isEmpty()) return {};
    if (!Vocabulary::fileCanHold(text)) return unstorable("vocabulary.txt");
    syncVocabulary();
    auto rows = vocabularyEntries_;
    rows.append(chip(text));
    setVocabularyRows(std::move(rows));
    setDraftVocabularyEntry(QString());
    return commitVocabulary();
}

QString DictionaryViewModel::updateVocabularyEntry(const QUuid& id, const QString& text) {
    syncVocabulary();
    auto rows = vocabularyEntries_;
    const QString t = trimmed(text);
    if (!Vocabulary::fileCanHold(t)) return unstorable("vocabulary.txt");
    const bool found = t.isEmpty() ? changeRow(rows, id, nullptr)
                                   : changeRow(rows, id, [&](VocabularyEntry& e) { e.text = t; });
    if (!found) return {};
    setVocabularyRows(std::move(rows));
    return commitVocabulary();
}

QString DictionaryViewModel::removeVocabularyEntry(const QUuid& id) {
    syncVocabulary();
    auto rows = vocabularyEntries_;
    if (!changeRow(rows, id, nullptr)) return {};
    setVocabularyRows(std::move(rows));
    return commitVocabulary();
}

QString DictionaryViewModel::commitVocabulary() {
    syncVocabulary();
    QStringList terms;
    for (const auto& entry : std::as_const(vocabularyEntries_)) terms.append(entry.text);
    // A chip the file leaves out (a case-insensitive duplicate) stays until the next rebuild.
    const std::optional<QString> failure = vocabulary_.setEntries(terms);
    // After a failed write the recorded time is the old one: an outside edit still shows.
    if (!failure) vocabularyBase_ = {vocabularyEntries_, vocabulary_.lastLoadedModificationTime()};
    return writeNotice(vocabulary_, failure, "vocabulary.txt");
}

// ---- Smart corrections

QString DictionaryViewModel::addSmartCorrectionRule() {
    const QString from = trimmed(draftSmartCorrectionFrom_), to = trimmed(draftSmartCorrectionTo_);
    if (from.isEmpty() || to.isEmpty()) return {};
    const SmartCorrectionRule row{QUuid::createUuid(), from, to, RuleSource::Manual};
    if (!SmartCorrections::fileCanHold(row.toRule())) return unstorable("smart_corrections.txt");
    syncSmartCorrections();
    auto rows = smartCorrectionRules_;
    rows.append(row);
    setSmartCorrectionRows(std::move(rows));
    setDraftSmartCorrectionFrom(QString());
    setDraftSmartCorrectionTo(QString());
    return commitSmartCorrections();
}

void DictionaryViewModel::editSmartCorrectionRule(const QUuid& id, const QString& from, const QString& to) {
    syncSmartCorrections();
    auto rows = smartCorrectionRules_;
    if (changeRow(rows, id, [&](SmartCorrectionRule& r) { r.from = from, r.to = to; }))
        setSmartCorrectionRows(std::move(rows));
}

QString DictionaryViewModel::removeSmartCorrectionRule(const QUuid& id) {
    syncSmartCorrections();
    auto rows = smartCorrectionRules_;
    if (!changeRow(rows, id, nullptr)) return {};
    setSmartCorrectionRows(std::move(rows));
    return commitSmartCorrections();
}

QString DictionaryViewModel::commitSmartCorrections() {
    syncSmartCorrections();
    bool written = false;
    QString notice = writeRules(smartCorrections_, smartCorrectionRules_, "smart_corrections.txt", written);
    if (written) smartCorrectionsBase_ = {smartCorrectionRules_, smartCorrections_.lastLoadedModificationTime()};
    return notice;
}

// ---- Word replacements

QString DictionaryViewModel::addReplacementRule() {
    const QString pattern = trimmed(draftReplacementPattern_), replacement = trimmed(draftReplacementText_);
    if (pattern.isEmpty()) return {};
    const ReplacementRule row{QUuid::createUuid(), pattern,           replacement, draftReplacementIsRegex_,
                              draftReplacementCaseSensitive_, RuleSource::Manual};
    if (!WordReplacements::fileCanHold(row.toRule())) return unstorable("word_replacements.txt");
    syncReplacements();
    auto rows = replacementRules_;
    rows.append(row);
    setReplacementRows(std::move(rows));
    setDraftReplacementPattern(QString());
    setDraftReplacementText(QString());
    setDraftReplacementIsRegex(false);
    setDraftReplacementCaseSensitive(false);
    return writeReplacements();
}

void DictionaryViewModel::editReplacementRule(const QUuid& id, const QString& pattern, const QString& replacement,
                                              bool isRegex, bool caseSensitive) {
    syncReplacements();
    auto rows = replacementRules_;
    if (changeRow(rows, id, [&](ReplacementRule& r) {
            r.pattern = pattern, r.replacement = replacement, r.isRegex = isRegex, r.caseSensitive = caseSensitive;
        }))
        setReplacementRows(std::move(rows));
}

QString DictionaryViewModel::removeReplacementRule(const QUuid& id) {
    syncReplacements();
    auto rows = replacementRules_;
    if (!changeRow(rows, id, nullptr)) return {};
    setReplacementRows(std::move(rows));
    return writeReplacements();
}

QString DictionaryViewModel::commitReplacements() { return writeReplacements(); }

QString DictionaryViewModel::writeReplacements(bool* wasWritten) {
    syncReplacements();
    bool written = false;
    QString notice = writeRules(wordReplacements_, replacementRules_, "word_replacements.txt", written);
    if (written) replacementsBase_ = {replacementRules_, wordReplacements_.lastLoadedModificationTime()};
    if (wasWritten) *wasWritten = written;
    return notice;
}

// ---- Suggestions

QString DictionaryViewModel::acceptSuggestion(const LearningSuggestion& suggestion) {
    const ReplacementRule row{QUuid::createUuid(), suggestion.from, suggestion.to, false, false,
                              RuleSource::AutoLearned};
    if (!WordReplacements::fileCanHold(row.toRule())) return unstorable("word_replacements.txt");
    syncReplacements();
    auto rows = replacementRules_;
    rows.append(row);
    setReplacementRows(std::move(rows));
    // The learner marks the pair only once its rule is in the file; its notification then
    // refreshes the list.
    bool written = false;
    QString notice = writeReplacements(&written);
    if (written && shadowLearner_) shadowLearner_->acceptSuggestion(suggestion);
    return notice;
}

void DictionaryViewModel::rejectSuggestion(const LearningSuggestion& suggestion) {
    if (shadowLearner_) shadowLearner_->rejectSuggestion(suggestion);
}

}  // namespace tv
