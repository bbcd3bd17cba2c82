#pragma once

#include "refinement/DictionaryViewModel.h"

#include <QFont>
#include <QFrame>
#include <QHash>
#include <QSet>
#include <QScrollArea>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <optional>

class QCheckBox;
class QFontMetrics;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tv {

// The name of a list element's control: "<list>.<id>" ("vocabulary.<id>", "replacement.<id>").
QString elementName(const QString& list, const QUuid& id);
// The purple sparkle of what auto-learning found, and the arrow between a rule's two sides.
QLabel* sparkleBadge(QWidget* parent = nullptr);
QLabel* arrowLabel(QWidget* parent = nullptr);
// The size a plain-text label asks for one line of `text` (its size hint), without a label; for a
// text that is not empty, as no vocabulary entry is.
QSize chipLabelSize(const QFontMetrics& metrics, const QString& text);

// One vocabulary entry as a capsule: its text (double-click edits), the pencil and the delete
// button. While editing, a borderless field replaces the text: Return and losing the focus to
// another control commit the text as typed, Escape discards it. Named "vocabulary.<id>", with
// the parts ".text", ".field" (made on the first edit), ".edit" and ".delete"; to a screen reader
// a group whose buttons are "Edit <text>" and "Delete <text>".
class VocabularyChip : public QFrame {
    Q_OBJECT
public:
    VocabularyChip(const VocabularyEntry& entry, std::function<void(const QString&)> onUpdate,
                   std::function<void()> onDelete, QWidget* parent = nullptr);

    const QUuid& id() const { return id_; }
    bool isEditing() const { return editing_; }
    // Shows the entry's current text (an edit under way keeps its draft).
    void setText(const QString& text);
    void beginEditing();
    void finishEditing(bool commit);
    // The chip's controls in reading order, for the pane's Tab chain.
    QList<QWidget*> controls() const;
    QLabel* textLabel() const { return label_; }
    // What the chip's layout puts about its label: the width added, the height of the buttons
    // beside it, and the margins above and below.
    struct Frame {
        int width = 0;
        int buttons = 0;
        int vertical = 0;
        QSize around(const QSize& label) const { return {label.width() + width, std::max(label.height(), buttons) + vertical}; }
    };
    Frame frame() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitField();
    void nameButtons();

    QUuid id_;
    QString text_;
    std::function<void(const QString&)> onUpdate_;
    std::function<void()> onDelete_;
    bool editing_ = false;
    QLabel* label_;
    QLineEdit* field_ = nullptr;
    QToolButton* edit_;
    QToolButton* delete_;
};

// The frame of a rule row: the badge slot (the sparkle of a rule promoted from auto-learning, or
// an empty slot of the same width), the row's own controls, the delete button, and a hairline
// below. Named "<list>.<id>", the parts ".badge" and ".delete"; to a screen reader the delete
// button is "Delete <left> → <right>".
class DictionaryRuleRow : public QWidget {
    Q_OBJECT
public:
    const QUuid& id() const { return id_; }
    // The row's controls in reading order, for the pane's Tab chain.
    virtual QList<QWidget*> controls() const = 0;

protected:
    DictionaryRuleRow(const QString& list, const QUuid& id, bool autoLearned, std::function<void()> onDelete,
                      QWidget* parent);
    // A borderless monospaced field that takes the width left over; Return calls onCommit.
    QLineEdit* ruleField(const QString& part, const QString& placeholder, std::function<void()> onCommit);
    void addContent(QWidget* widget, int stretch = 0);
    struct Side {
        QString part;
        QString placeholder;
    };
    // The two sides' fields with the arrow between them.
    void addSides(QLineEdit*& left, const Side& leftSide, QLineEdit*& right, const Side& rightSide,
                  const std::function<void()>& onCommit);
    QToolButton* deleteButton() const { return delete_; }
    // Names the delete button after the rule's two sides as they read now.
    void nameRule(const QString& left, const QString& right);
    void paintEvent(QPaintEvent* event) override;

    QUuid id_;

private:
    QHBoxLayout* layout_;
    QToolButton* delete_;
};

// A smart correction: "misheard form" → "intended form". Typing edits the model's row in memory;
// Return in either field writes the file.
class SmartCorrectionRuleRow : public DictionaryRuleRow {
    Q_OBJECT
public:
    SmartCorrectionRuleRow(DictionaryViewModel& model, const SmartCorrectionRule& rule,
                           std::function<void()> onCommit, std::function<void()> onDelete, QWidget* parent = nullptr);
    // Shows the rule as the model holds it now, without writing.
    void display(const SmartCorrectionRule& rule);
    QList<QWidget*> controls() const override;

private:
    DictionaryViewModel& model_;
    QLineEdit* from_;
    QLineEdit* to_;
};

// A word replacement: "pattern" → "replacement", the "re" and "Aa" switches. Return in a field
// and every change of a switch write the file.
class ReplacementRuleRow : public DictionaryRuleRow {
    Q_OBJECT
public:
    ReplacementRuleRow(DictionaryViewModel& model, const ReplacementRule& rule, std::function<void()> onCommit,
                       std::function<void()> onDelete, QWidget* parent = nullptr);
    void display(const ReplacementRule& rule);
    QList<QWidget*> controls() const override;

private:
    void edit();

    DictionaryViewModel& model_;
    QLineEdit* pattern_;
    QLineEdit* replacement_;
    QCheckBox* regex_;
    QCheckBox* caseSensitive_;
};

// The scroll box of the dictionary's lists: vertical bar always shown, on the text background
// inside a hairline rounded rectangle, as high as its content within [minimum, maximum].
class EditorBox : public QScrollArea {
    Q_OBJECT
public:
    EditorBox(const QString& name, int minimumHeight, int maximumHeight, QWidget* parent = nullptr);
    // The content's height for a viewport width.
    std::function<int(int width)> contentHeight;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int boxMaximumHeight() const { return maximumHeight_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int minimumHeight_;
    int maximumHeight_;
};

// A bounded scroll box over a list of rule rows of one height, built lazily: a row is made when
// it first scrolls into view (or Tab reaches it) and kept while its rule exists. Rows follow the
// model's list by id, so a row being typed in keeps its cursor.
class LazyRuleBox : public EditorBox {
    Q_OBJECT
public:
    // Makes the row of the element at `index` of the current list, as a child of `parent`.
    using MakeRow = std::function<DictionaryRuleRow*(int index, QWidget* parent)>;
    // Updates a built row from the element at `index`.
    using ShowRow = std::function<void(DictionaryRuleRow*, int index)>;

    LazyRuleBox(const QString& name, int minimumHeight, int maximumHeight, MakeRow make, ShowRow show,
                QWidget* parent = nullptr);

    // The list now holds these ids, in order: rows of gone ids are deleted, the others moved.
    void setIds(const QList<QUuid>& ids);
    int rowCount() const { return int(ids_.size()); }
    // The built row of an id, or null.
    DictionaryRuleRow* row(const QUuid& id) const { return rows_.value(id); }
    int builtCount() const { return int(rows_.size()); }
    // Builds the row at `index` if it is not yet.
    void ensureBuilt(int index);
    // The built rows' controls in list order.
    QList<QWidget*> controls() const;
    // Called after rows were made or dropped, so the owner can chain the Tab order again.
    std::function<void()> onRowsBuilt;

protected:
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    DictionaryRuleRow* build(int index);
    void place();
    void buildVisible();

    MakeRow make_;
    ShowRow show_;
    QWidget* canvas_;
    QList<QUuid> ids_;
    QHash<QUuid, DictionaryRuleRow*> rows_;
    int rowHeight_ = 0;
};

// A bounded scroll box over the vocabulary's chips, wrapped into rows as ChipFlowLayout wraps
// them (8 from the edges, 6 apart), built lazily: every entry's text is measured as a chip's label
// would be, and a chip is made when its place first scrolls into view (or Tab reaches it) and kept
// while its entry exists. Chips follow the model's list by id, so a chip being edited keeps its
// edit; a built chip that changes size (editing) moves the chips after it.
class LazyChipBox : public EditorBox {
    Q_OBJECT
public:
    // Makes the chip of the entry at `index` of the current list, as a child of `parent`.
    using MakeChip = std::function<VocabularyChip*(int index, QWidget* parent)>;

    LazyChipBox(const QString& name, int minimumHeight, int maximumHeight, MakeChip make, QWidget* parent = nullptr);

    // The list now holds these entries, in order: chips of gone ids are deleted, the others show
    // their entry's text.
    void setEntries(const QList<VocabularyEntry>& entries);
    int chipCount() const { return int(entries_.size()); }
    int builtCount() const { return int(chips_.size()); }
    // The built chip of an id, or null.
    VocabularyChip* chip(const QUuid& id) const { return chips_.value(id); }
    // Builds the chip at `index` if it is not yet.
    void ensureBuilt(int index);
    // The built chips' controls in list order.
    QList<QWidget*> controls() const;
    // Called after chips were made or dropped, so the owner can chain the Tab order again.
    std::function<void()> onChipsBuilt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VocabularyChip* build(int index);
    int indexOfId(const QUuid& id) const;
    // Per entry, its built chip's size hint or the size measured for it.
    QList<QSize> currentSizes() const;
    void place();
    void buildVisible();
    int heightOfContent(int width) const;

    MakeChip make_;
    QWidget* canvas_;
    QList<VocabularyEntry> entries_;
    // Per entry, the size of its chip when not built (measured from its text).
    QList<QSize> sizes_;
    QList<QRect> places_;
    QHash<QUuid, VocabularyChip*> chips_;
    QHash<QUuid, int> indexes_;
    // What a chip puts about its label, and its label's font, from the first chip built.
    std::optional<VocabularyChip::Frame> frame_;
    QFont labelFont_;
    bool placing_ = false;
    mutable std::optional<std::pair<int, int>> lastHeight_;
};

}  // namespace tv
