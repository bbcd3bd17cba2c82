/*
 * Builds the page that edits the user's vocabulary, smart corrections and word replacements, with
 * learned suggestions on top. The view model holds the lists and drafts: fields and buttons call
 * it, and its change signals bring the new state back through the show functions, which refill the
 * widgets. What an operation returns goes to the notice under the list concerned. Chips and rule
 * rows are built lazily, so each batch built, like each change of the chips or suggestions, has
 * the Tab order chained again. The constructor reloads the files first and allows chaining only
 * once all parts exist.
 */
#include "settings/panes/PaneFactories.h"

#include "refinement/DictionaryFile.h"
#include "refinement/DictionaryViewModel.h"
#include "settings/PreferencesSection.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/DictionaryRows.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/SettingsPanes.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace tv {

namespace {

// Text of nothing but spaces and tabs counts as blank; the Add buttons are disabled on it.
bool blank(const QString& text) { return DictionaryFile::trimSpacesAndTabs(text).isEmpty(); }

// A rounded field bound to one of the model's drafts: each keystroke writes the draft, a change
// of the draft from the model (cleared by an add) shows without writing.
QLineEdit* draftField(const QString& name, const QString& placeholder, const Binding<QString>& draft) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setText(draft.value());
    // textEdited reports the user's typing and not setText(), so showing a draft from the model
    // does not write it back. The binding is captured by value because the caller passes a
    // temporary.
    QObject::connect(field, &QLineEdit::textEdited, field, [draft](const QString& text) { draft.write(text); });
    draft.follow(field, [field, draft] {
        const QString text = draft.value();
        // Each keystroke comes back here as a change of the draft. Setting the same text again
        // would send the cursor to the end of the field while the user types in the middle.
        if (field->text() == text) return;
        const QSignalBlocker block(field);
        field->setText(text);
    });
    return field;
}

// The secondary text that stands for an empty list.
QLabel* emptyText(const QString& name, const QString& text) {
    QLabel* label = styledLabel(text, TextStyle::Caption, true);
    label->setObjectName(name);
    label->setContentsMargins(0, 6, 0, 6);
    // As tall as its text needs at the card's width: a new policy drops the wrapping label's
    // height-for-width, and nothing gives it back outside a style sheet.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// A vertical stack with no spacing, for a card's list and its add row.
QVBoxLayout* stack(QWidget* host) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Binds one draft through its getter, setter and change signal: TV_DICT_DRAFT(QString,
// draftReplacementText, DraftReplacementText) uses draftReplacementText(),
// setDraftReplacementText() and draftReplacementTextChanged. The name is given twice because the
// preprocessor cannot change the case of a letter. It names model_, so it works only inside the
// pane's members.
#define TV_DICT_DRAFT(Type, name, Name)                                                                   \
    propertyBinding<Type>(&model_, &DictionaryViewModel::name, &DictionaryViewModel::set##Name, \
                          &DictionaryViewModel::name##Changed)

// The page itself. It keeps plain pointers to the widgets that later updates need; the widgets
// belong to the layouts' parents, and the model belongs to someone else and must outlive the pane.
class DictionaryPane : public PaneBody {
public:
    explicit DictionaryPane(DictionaryViewModel& model)
        : PaneBody(title(PreferencesSection::Dictionary), subtitle(PreferencesSection::Dictionary)), model_(model) {
        setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Dictionary));
        // The files may have been edited elsewhere since the model last read or wrote them.
        model_.reloadIfChanged();
        // Built from top to bottom as the cards appear. Filling the chips already calls rechain(),
        // at a time when the boxes of the later cards are still null; built_ makes that call do
        // nothing until the one full chaining at the end.
        buildSuggestions();
        buildVocabulary();
        buildSmartCorrections();
        buildReplacements();
        built_ = true;
        rechain();
    }

protected:
    bool event(QEvent* event) override {
        // Back from a text editor: show what the files hold now.
        if (event->type() == QEvent::WindowActivate) model_.reloadIfChanged();
        // The event is only observed, so the base class still gets it.
        return PaneBody::event(event);
    }

    // Tab order covers just the chips and rows that exist. With 40 chips of which 25 are built,
    // Shift+Tab from the draft field would land on the 25th; asking for index 39 first makes the
    // last one reachable. This must come before the base call, which picks the next widget from
    // the chain as it stands. For an empty list the index passed is -1.
    bool focusNextPrevChild(bool next) override {
        // Shift+Tab from an add row into a list whose last rows were never built.
        if (!next) {
            QWidget* focus = focusWidget();
            if (focus == vocabularyDraft_) chipBox_->ensureBuilt(chipBox_->chipCount() - 1);
            if (focus == smartFrom_) smartBox_->ensureBuilt(smartBox_->rowCount() - 1);
            if (focus == pattern_) replacementBox_->ensureBuilt(replacementBox_->rowCount() - 1);
        }
        return PaneBody::focusNextPrevChild(next);
    }

private:
    // What the latest operation on a list's file had to tell ("<list>.error"), hidden while empty.
    struct Notice {
        QString text;
        ErrorCaption* caption = nullptr;
        // The caption's function keeps a pointer to this notice and reads the text through it, so
        // a notice must not be moved or copied after this call. It also has to run before the
        // first show(), which uses the caption unchecked.
        ErrorCaption* make(const QString& list) {
            caption = new ErrorCaption(list, [this] { return text; });
            return caption;
        }
        // Takes the result of each operation, so that the sentence from an earlier one does not
        // stay beside a later success.
        void show(const QString& sentence) {
            text = sentence;
            caption->refresh();
        }
    };

    // ---- Suggestions

    void buildSuggestions() {
        // The title is empty here because showSuggestions() writes it with the current count. That
        // function finds the label by the object name "cardTitle", which the card has to provide
        // even for an empty title.
        suggestionsCard_ = new Card(QString(), nullptr, Card::Box::Painted);
        suggestionsCard_->setObjectName(QStringLiteral("suggestions"));
        suggestionsCard_->addWidget(new Caption(QStringLiteral(
            "Talvaron noticed your LLM polisher consistently rewrites these. Accept to add as a deterministic "
            "replacement; Reject to dismiss.")));
        auto* rows = new QWidget;
        suggestionRows_ = stack(rows);
        suggestionsCard_->addWidget(rows);
        addWidget(suggestionsCard_);
        showSuggestions();
        // The new rows bring new buttons, so the Tab order is chained again after they are made.
        // The first fill above needs no chaining, since the constructor does it at the end.
        connect(&model_, &DictionaryViewModel::suggestionsChanged, this, [this] {
            showSuggestions();
            rechain();
        });
    }

    // Throws away all rows and makes them anew from the model's list; the card is hidden while
    // there are none. The list is held by value, so it stays unchanged while the rows are built.
    void showSuggestions() {
        const QList<LearningSuggestion> suggestions = model_.suggestions();
        suggestionsCard_->findChild<QLabel*>(QStringLiteral("cardTitle"))
            ->setText(QStringLiteral("Suggestions (%1)").arg(suggestions.size()));
        suggestionsCard_->setVisible(!suggestions.isEmpty());
        while (QLayoutItem* item = suggestionRows_->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                // An Accept or Reject button of it may be the caller.
                w->hide();
                // Deletion waits for the event loop, so a button still inside its click handler
                // stays alive until that returns; hiding takes the row off the screen meanwhile.
                // The layout item is no longer owned by the layout once taken out and is deleted
                // on its own.
                w->deleteLater();
            }
            delete item;
        }
        // Drops the pointers to the old buttons before suggestionRow() adds the new ones;
        // rechain() would otherwise put widgets awaiting deletion into the Tab order.
        suggestionControls_.clear();
        for (const LearningSuggestion& s : suggestions) suggestionRows_->addWidget(suggestionRow(s));
    }

    QWidget* suggestionRow(const LearningSuggestion& s) {
        const QString name = QStringLiteral("suggestion.") + s.id();
        QLabel* from = styledLabel(s.from, TextStyle::Body, false);
        QLabel* to = styledLabel(s.to, TextStyle::Body, false);
        for (QLabel* side : {from, to}) {
            // A fixed-width font without wrapping keeps the two forms easy to compare letter by
            // letter.
            side->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            side->setWordWrap(false);
        }
        from->setObjectName(name + QStringLiteral(".from"));
        to->setObjectName(name + QStringLiteral(".to"));
        // The count is written for the default locale, so 3 occurrences read "seen 3×" and 1200
        // may read "seen 1,200×".
        QLabel* seen = styledLabel(QStringLiteral("seen %1\u00d7").arg(QLocale().toString(s.occurrences)),
                                   TextStyle::Caption, true);
        seen->setObjectName(name + QStringLiteral(".seen"));
        // Accepting adds a replacement, so its result shows under the Word Replacements list. The
        // suggestion is captured by value because the model's own list may drop it during the
        // call.
        QPushButton* accept = actionButton(name + QStringLiteral(".accept"), QStringLiteral("Accept"),
                                           [this, s] { replacementNotice_.show(model_.acceptSuggestion(s)); });
        QPushButton* reject = actionButton(name + QStringLiteral(".reject"), QStringLiteral("Reject"),
                                           [this, s] { model_.rejectSuggestion(s); });
        for (QPushButton* b : {accept, reject}) {
            QFont f = b->font();
            // Nine tenths of the button's own size, so 10 points become 9.
            f.setPointSizeF(f.pointSizeF() * 0.9);
            b->setFont(f);
        }
        suggestionControls_ << accept << reject;
        QWidget* row = paneRow({sparkleBadge(), from, arrowLabel(), to, seen, nullptr, accept, reject}, 8);
        row->setObjectName(name);
        row->setContentsMargins(0, 2, 0, 2);
        return row;
    }

    // ---- Vocabulary

    void buildVocabulary() {
        auto* card = new Card(QStringLiteral("Vocabulary (Whisper bias)"), nullptr, Card::Box::Painted);
        card->setObjectName(QStringLiteral("vocabulary"));
        card->addWidget(new Caption(QStringLiteral("Names, jargon, and proper nouns sent to Whisper as a short bias prompt.")));
        auto* body = new QWidget;
        QVBoxLayout* layout = stack(body);
        vocabularyEmpty_ = emptyText(QStringLiteral("vocabulary.empty"), QString::fromUtf8("No entries yet \u2014 add your first below."));
        layout->addWidget(vocabularyEmpty_);

        // The factory gets only an index and reads the entry from the model when the chip is made,
        // so the box must hold the same entries in the same order as the model. showChips() sees
        // to that after each change.
        chipBox_ = new LazyChipBox(QStringLiteral("vocabulary.box"), 80, 260,
                                   [this](int index, QWidget* parent) { return makeChip(model_.vocabularyEntries().at(index), parent); });
        // Chips made later, on scrolling or on request, join the Tab order here.
        chipBox_->onChipsBuilt = [this] { rechain(); };
        layout->addWidget(chipBox_);

        vocabularyDraft_ = draftField(QStringLiteral("draftVocabularyEntry"), QString::fromUtf8("Add new word\u2026"),
                                      TV_DICT_DRAFT(QString, draftVocabularyEntry, DraftVocabularyEntry));
        QPushButton* add = actionButton(QStringLiteral("addVocabularyEntry"), QStringLiteral("Add"), [this] { addVocabulary(); });
        // Return goes straight to the model and does not pass through the button, so the button's
        // disabled state does not hold it back.
        connect(vocabularyDraft_, &QLineEdit::returnPressed, this, [this] { addVocabulary(); });
        vocabularyAdd_ = add;
        QWidget* addRow = addRowOf({vocabularyDraft_, add}, 1);
        layout->addSpacing(8);
        layout->addWidget(addRow);
        layout->addWidget(vocabularyNotice_.make(QStringLiteral("vocabulary")));
        card->addWidget(body);
        addWidget(card);

        const auto enable = [this, add] { add->setEnabled(!blank(model_.draftVocabularyEntry())); };
        // Run once by hand, because the signal below tells only of later changes and a draft may
        // already hold text when the pane is made.
        enable();
        connect(&model_, &DictionaryViewModel::draftVocabularyEntryChanged, add, enable);
        showChips();
        connect(&model_, &DictionaryViewModel::vocabularyEntriesChanged, this, [this] { showChips(); });
    }

    void addVocabulary() { vocabularyNotice_.show(model_.addVocabularyEntry()); }

    VocabularyChip* makeChip(const VocabularyEntry& entry, QWidget* parent) {
        // The callbacks keep the id and not the index or the entry: after a removal further up,
        // the third entry may be the second, while the id still finds it.
        const QUuid id = entry.id;
        return new VocabularyChip(
            entry, [this, id](const QString& text) { vocabularyNotice_.show(model_.updateVocabularyEntry(id, text)); },
            [this, id] { vocabularyNotice_.show(model_.removeVocabularyEntry(id)); }, parent);
    }

    // Shows either the empty text or the box, never both, and hands the box the current list.
    void showChips() {
        const QList<VocabularyEntry>& entries = model_.vocabularyEntries();
        vocabularyEmpty_->setVisible(entries.isEmpty());
        chipBox_->setVisible(!entries.isEmpty());
        chipBox_->setEntries(entries);
        // Chips may have moved in the list.
        rechain();
    }

    // ---- Smart corrections

    // A card of rules: its caption, the empty text above the lazily built box, then (added by
    // the caller) the add row and the notice.
    template <typename Row, typename Rule>
    QVBoxLayout* ruleCard(const QString& name, const QString& title, const QString& caption, const QString& empty,
                          int minimumHeight, int maximumHeight, const QList<Rule>& (DictionaryViewModel::*rules)() const,
                          QString (DictionaryViewModel::*commit)(), QString (DictionaryViewModel::*remove)(const QUuid&),
                          Notice& notice, QLabel*& emptyLabel, LazyRuleBox*& box) {
        // One template serves both rule lists. The member pointers say how to read the list,
        // commit an edit and remove a rule; emptyLabel and box are results, written into the
        // pane's fields so that the caller can fill them afterwards. The returned layout is where
        // the caller appends its add row and notice.
        auto* card = new Card(title, nullptr, Card::Box::Painted);
        card->setObjectName(name);
        card->addWidget(new Caption(caption));
        auto* body = new QWidget;
        QVBoxLayout* layout = stack(body);
        emptyLabel = emptyText(name + QStringLiteral(".empty"), empty);
        layout->addWidget(emptyLabel);
        box = new LazyRuleBox(
            name + QStringLiteral(".box"), minimumHeight, maximumHeight,
            [this, rules, commit, remove, shown = &notice](int index, QWidget* parent) -> DictionaryRuleRow* {
                // The reference is used only within this call, since a later change of the list
                // can move the rule. What the callbacks need later is the id, copied below.
                const Rule& rule = (model_.*rules)().at(index);
                const QUuid id = rule.id;
                // Plain pointers: the row's callbacks outlive this factory's call.
                DictionaryViewModel* model = &model_;
                // An edit commits through one call without naming the rule, while a removal names
                // it by id. Both put the result into the list's notice, whose address stays good
                // because it is a member of the pane.
                return new Row(
                    model_, rule, [model, commit, shown] { shown->show((model->*commit)()); },
                    [model, remove, id, shown] { shown->show((model->*remove)(id)); }, parent);
            },
            [this, rules](DictionaryRuleRow* row, int index) {
                // The cast is sound because the factory above, from the same template instance,
                // makes no other type of row. An existing row is filled again from the model
                // rather than replaced.
                static_cast<Row*>(row)->display((model_.*rules)().at(index));
            });
        box->onRowsBuilt = [this] { rechain(); };
        layout->addWidget(box);
        card->addWidget(body);
        addWidget(card);
        return layout;
    }

    void buildSmartCorrections() {
        // ruleCard() sets smartEmpty_ and smartBox_, so it has to run before
        // showSmartCorrections() below uses them.
        QVBoxLayout* layout = ruleCard<SmartCorrectionRuleRow>(
            QStringLiteral("smartCorrections"), QStringLiteral("Smart Corrections (LLM context-aware)"),
            QStringLiteral("Context-aware hints for the LLM polish stage. Use this when a phrase should change only in "
                           "the right surrounding context."),
            QStringLiteral("No smart corrections yet."), 120, 220, &DictionaryViewModel::smartCorrectionRules,
            &DictionaryViewModel::commitSmartCorrections, &DictionaryViewModel::removeSmartCorrectionRule, smartNotice_,
            smartEmpty_, smartBox_);

        smartFrom_ = draftField(QStringLiteral("draftSmartCorrectionFrom"), QStringLiteral("misheard form"),
                                TV_DICT_DRAFT(QString, draftSmartCorrectionFrom, DraftSmartCorrectionFrom));
        smartTo_ = draftField(QStringLiteral("draftSmartCorrectionTo"), QStringLiteral("intended form"),
                              TV_DICT_DRAFT(QString, draftSmartCorrectionTo, DraftSmartCorrectionTo));
        smartAdd_ = actionButton(QStringLiteral("addSmartCorrectionRule"), QStringLiteral("Add"), [this] { addSmart(); });
        // Return adds the rule from the second field only; in the first one it does nothing here,
        // since the pair is usually not complete yet.
        connect(smartTo_, &QLineEdit::returnPressed, this, [this] { addSmart(); });
        layout->addSpacing(8);
        layout->addWidget(addRowOf({smartFrom_, arrowLabel(), smartTo_, smartAdd_}, 1));
        layout->addWidget(smartNotice_.make(QStringLiteral("smartCorrections")));

        const auto enable = [this] {
            // A smart correction needs both forms: "teh" with a target of two spaces leaves the
            // button disabled. Both drafts are watched below, as either can change the answer.
            smartAdd_->setEnabled(!blank(model_.draftSmartCorrectionFrom()) && !blank(model_.draftSmartCorrectionTo()));
        };
        enable();
        connect(&model_, &DictionaryViewModel::draftSmartCorrectionFromChanged, smartAdd_, enable);
        connect(&model_, &DictionaryViewModel::draftSmartCorrectionToChanged, smartAdd_, enable);
        showSmartCorrections();
        connect(&model_, &DictionaryViewModel::smartCorrectionRulesChanged, this, [this] { showSmartCorrections(); });
    }

    void addSmart() { smartNotice_.show(model_.addSmartCorrectionRule()); }

    void showSmartCorrections() { showRules(model_.smartCorrectionRules(), smartEmpty_, smartBox_); }

    template <typename Rule>
    static void showRules(const QList<Rule>& rules, QLabel* empty, LazyRuleBox* box) {
        // The box gets ids only, in the model's order. The order matters, because the box's
        // callbacks turn a row's index back into a rule by looking it up in the model's list.
        QList<QUuid> ids;
        for (const Rule& r : rules) ids.append(r.id);
        empty->setVisible(ids.isEmpty());
        box->setIds(ids);
    }

    // ---- Word replacements

    void buildReplacements() {
        // Built like the smart corrections, with two toggles more in the add row. The toggles are
        // bound to drafts of the model just as the fields are, so the model finds the whole new
        // rule in its drafts when asked to add it.
        QVBoxLayout* layout = ruleCard<ReplacementRuleRow>(
            QStringLiteral("replacements"), QStringLiteral("Word Replacements (literal post-transcription rewrite)"),
            QStringLiteral("Deterministic substitutions applied after transcription. Use this for casing, expansions, "
                           "and regex rules."),
            QStringLiteral("No replacement rules yet."), 140, 260, &DictionaryViewModel::replacementRules,
            &DictionaryViewModel::commitReplacements, &DictionaryViewModel::removeReplacementRule, replacementNotice_,
            replacementEmpty_, replacementBox_);

        pattern_ = draftField(QStringLiteral("draftReplacementPattern"), QStringLiteral("pattern"),
                              TV_DICT_DRAFT(QString, draftReplacementPattern, DraftReplacementPattern));
        replacementText_ = draftField(QStringLiteral("draftReplacementText"), QStringLiteral("replacement"),
                                      TV_DICT_DRAFT(QString, draftReplacementText, DraftReplacementText));
        regex_ = new BoundToggle(QStringLiteral("draftReplacementIsRegex"), QStringLiteral("re"),
                                 TV_DICT_DRAFT(bool, draftReplacementIsRegex, DraftReplacementIsRegex));
        regex_->setToolTip(QStringLiteral("Regex pattern"));
        caseSensitive_ = new BoundToggle(QStringLiteral("draftReplacementCaseSensitive"), QStringLiteral("Aa"),
                                         TV_DICT_DRAFT(bool, draftReplacementCaseSensitive, DraftReplacementCaseSensitive));
        caseSensitive_->setToolTip(QStringLiteral("Case-sensitive"));
        replacementAdd_ = actionButton(QStringLiteral("addReplacementRule"), QStringLiteral("Add"), [this] { addReplacement(); });
        connect(replacementText_, &QLineEdit::returnPressed, this, [this] { addReplacement(); });
        layout->addSpacing(8);
        layout->addWidget(addRowOf({pattern_, arrowLabel(), replacementText_, regex_, caseSensitive_, replacementAdd_}, 1));
        layout->addWidget(replacementNotice_.make(QStringLiteral("replacements")));

        // Only the pattern is required. The replacement may stay blank, so the button allows a
        // rule that replaces its match with nothing.
        const auto enable = [this] { replacementAdd_->setEnabled(!blank(model_.draftReplacementPattern())); };
        enable();
        connect(&model_, &DictionaryViewModel::draftReplacementPatternChanged, replacementAdd_, enable);
        showReplacements();
        connect(&model_, &DictionaryViewModel::replacementRulesChanged, this, [this] { showReplacements(); });
    }

    void addReplacement() { replacementNotice_.show(model_.addReplacementRule()); }

    void showReplacements() { showRules(model_.replacementRules(), replacementEmpty_, replacementBox_); }

    // ---- Shared

    // An add row: the fields share the width left by the fixed items, 8 apart.
    static QWidget* addRowOf(std::initializer_list<QWidget*> widgets, int fieldStretch) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        // Only line edits get the stretch. With two of them at stretch 1, 300 pixels left over by
        // the arrow, toggles and button become 150 for each.
        for (QWidget* w : widgets) layout->addWidget(w, qobject_cast<QLineEdit*>(w) ? fieldStretch : 0);
        return row;
    }


    // The Tab order is the reading order, also for chips and rows made after the pane.
    void rechain() {
        // The boxes and fields below are null until their cards are built.
        if (!built_) return;
        // Starts from a copy, so that the appended controls do not end up in suggestionControls_.
        // The boxes contribute the controls they have built so far, each list ahead of its own add
        // row.
        QList<QWidget*> order = suggestionControls_;
        order += chipBox_->controls();
        order << vocabularyDraft_ << vocabularyAdd_;
        order += smartBox_->controls();
        order << smartFrom_ << smartTo_ << smartAdd_;
        order += replacementBox_->controls();
        order << pattern_ << replacementText_ << regex_ << caseSensitive_ << replacementAdd_;
        // Links neighbours from front to back: three widgets give the pairs 0-1 and 1-2. Each call
        // places the second widget after the first, so the pairs must be handled in this order.
        // The bound written as i + 1 also holds for a list of one.
        for (int i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order.at(i), order.at(i + 1));
    }

    DictionaryViewModel& model_;
    // Every part is made: the Tab order can be chained.
    bool built_ = false;

    Card* suggestionsCard_ = nullptr;
    QVBoxLayout* suggestionRows_ = nullptr;
    // The Accept and Reject buttons in row order, valid until the next showSuggestions().
    QList<QWidget*> suggestionControls_;

    QLabel* vocabularyEmpty_ = nullptr;
    LazyChipBox* chipBox_ = nullptr;
    QLineEdit* vocabularyDraft_ = nullptr;
    QPushButton* vocabularyAdd_ = nullptr;
    Notice vocabularyNotice_;

    QLabel* smartEmpty_ = nullptr;
    LazyRuleBox* smartBox_ = nullptr;
    QLineEdit* smartFrom_ = nullptr;
    QLineEdit* smartTo_ = nullptr;
    QPushButton* smartAdd_ = nullptr;
    Notice smartNotice_;

    QLabel* replacementEmpty_ = nullptr;
    LazyRuleBox* replacementBox_ = nullptr;
    QLineEdit* pattern_ = nullptr;
    QLineEdit* replacementText_ = nullptr;
    BoundToggle* regex_ = nullptr;
    BoundToggle* caseSensitive_ = nullptr;
    QPushButton* replacementAdd_ = nullptr;
    // Shared by the replacement list and by accepted suggestions.
    Notice replacementNotice_;
};

#undef TV_DICT_DRAFT

}  // namespace

// The preparation runs before the dictionary model is asked for, so that what it sets up is
// already in place. The result is null when there is no such model, and the caller has to expect
// that; otherwise it is a pane without a parent, for the caller to own.
QWidget* makeDictionaryPane(PreferencesViewModel& model, const PaneServices& services) {
    if (services.prepareDictionary) services.prepareDictionary();
    DictionaryViewModel* dictionary = model.dictionaryViewModel();
    return dictionary ? new DictionaryPane(*dictionary) : nullptr;
}

}  // namespace tv
