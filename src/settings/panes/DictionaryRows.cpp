#include "settings/panes/DictionaryRows.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/controls/ChipFlowLayout.h"
#include "settings/controls/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace tv {

namespace {

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The filled circle with a cross cut out of it, drawn in one colour.
QIcon crossInCircleIcon(const QColor& color) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        const int px = qRound(12 * ratio);
        QPixmap pixmap(px, px);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0, 0, px, px));
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.6 * ratio, Qt::SolidLine, Qt::RoundCap));
        const qreal a = px * 0.32, b = px * 0.68;
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(a, b), QPointF(b, a));
        p.end();
        pixmap.setDevicePixelRatio(ratio);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QColor purple() { return QColor(0xaf, 0x52, 0xde); }

// The chips' distance from the box's edges and between each other.
constexpr int kChipEdge = 8;
constexpr int kChipGap = 6;

// Thousands of chips and rows share their few icons: drawn once per symbol and colour, and let
// go with the application (pixmaps must not outlive it).
QIcon cachedIcon(const QString& symbol, const QColor& color) {
    struct Cache : QObject {
        using QObject::QObject;
        QHash<QPair<QString, QRgb>, QIcon> icons;
    };
    static QPointer<Cache> cache;
    if (!cache) cache = new Cache(QCoreApplication::instance());
    const auto key = qMakePair(symbol, color.rgba());
    auto it = cache->icons.find(key);
    if (it == cache->icons.end())
        it = cache->icons.insert(key, symbol.isEmpty() ? crossInCircleIcon(color) : symbolIcon(symbol, color, 12));
    return *it;
}

QToolButton* iconButton(QWidget* parent, const QString& name, const QString& tip, const QIcon& icon, int width) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedWidth(width);
    // Tab reaches it; a click leaves the focus where it was, so an edit under way is not ended.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QFont monospaced(const QWidget* like) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(like->font().pointSizeF() > 0 ? like->font().pointSizeF() : 10);
    return font;
}

void showText(QLineEdit* field, const QString& text) {
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

void showChecked(QCheckBox* box, bool on) {
    if (box->isChecked() == on) return;
    const QSignalBlocker block(box);
    box->setChecked(on);
}

// Deletes the built items whose ids are gone; true if there were any.
template <typename Item>
bool dropGone(QHash<QUuid, Item*>& built, const QSet<QUuid>& kept) {
    bool dropped = false;
    for (auto it = built.begin(); it != built.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        // Its own delete button may be the caller.
        it.value()->hide();
        it.value()->deleteLater();
        it = built.erase(it);
        dropped = true;
    }
    return dropped;
}

// Tab past the first or last control of an item of a lazy box goes on to the neighbouring item,
// built first. False when the focus is not leaving an item of `canvas` that has a neighbour.
template <typename Item, typename IndexOf, typename Built>
bool focusNeighbour(QScrollArea* box, QWidget* canvas, bool next, int count, IndexOf indexOf, Built built) {
    QWidget* focus = QApplication::focusWidget();
    Item* current = nullptr;
    for (QWidget* w = focus; w && w != canvas; w = w->parentWidget())
        if (auto* item = qobject_cast<Item*>(w); item && item->parentWidget() == canvas) current = item;
    if (!current) return false;
    const QList<QWidget*> mine = current->controls();
    const bool leaving = next ? focus == mine.last() : focus == mine.first();
    const int neighbour = next ? indexOf(current) + 1 : indexOf(current) - 1;
    if (!leaving || neighbour < 0 || neighbour >= count) return false;
    Item* item = built(neighbour);
    QWidget* target = next ? item->controls().first() : item->controls().last();
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    box->ensureWidgetVisible(target);
    return true;
}

}  // namespace

QString elementName(const QString& list, const QUuid& id) {
    return list + u'.' + id.toString(QUuid::WithoutBraces);
}

QLabel* sparkleBadge(QWidget* parent) {
    auto* badge = new QLabel(QString::fromUtf8("\u2726"), parent);
    QPalette p = badge->palette();
    p.setColor(QPalette::WindowText, purple());
    badge->setPalette(p);
    return badge;
}

QLabel* arrowLabel(QWidget* parent) {
    QLabel* arrow = styledLabel(QString::fromUtf8("\u2192"), TextStyle::Caption, true, parent);
    arrow->setAlignment(Qt::AlignCenter);
    return arrow;
}

QSize chipLabelSize(const QFontMetrics& metrics, const QString& text) {
    // As QLabel's size hint measures plain text: left-aligned, tabs expanded, no width bound.
    return metrics.boundingRect(0, 0, -1, 2000, Qt::AlignLeft | Qt::TextExpandTabs, text).size();
}

// ---- Vocabulary chip

VocabularyChip::VocabularyChip(const VocabularyEntry& entry, std::function<void(const QString&)> onUpdate,
                               std::function<void()> onDelete, QWidget* parent)
    : QFrame(parent), id_(entry.id), text_(entry.text), onUpdate_(std::move(onUpdate)), onDelete_(std::move(onDelete)) {
    const QString name = elementName(QStringLiteral("vocabulary"), id_);
    setObjectName(name);
    // A QFrame reads as a window frame to a screen reader; the chip is a group.
    setAccessibleRole(this, QAccessible::Grouping);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(6);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    label_ = new QLabel(text_, this);
    label_->setObjectName(name + QStringLiteral(".text"));
    label_->setTextFormat(Qt::PlainText);
    label_->installEventFilter(this);
    layout->addWidget(label_);

    const QColor secondary = withAlpha(secondaryColor(palette()), 0.75);
    edit_ = iconButton(this, name + QStringLiteral(".edit"), QStringLiteral("Edit"),
                       cachedIcon(QStringLiteral("pencil"), secondary), 14);
    // Its slot stays while it is hidden in edit mode, as a transparent button would.
    QSizePolicy keep = edit_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    edit_->setSizePolicy(keep);
    connect(edit_, &QToolButton::clicked, this, &VocabularyChip::beginEditing);
    layout->addWidget(edit_);

    delete_ = iconButton(this, name + QStringLiteral(".delete"), QStringLiteral("Delete"), cachedIcon(QString(), secondary), 14);
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (onDelete_) onDelete_();
    });
    layout->addWidget(delete_);
    nameButtons();
}

void VocabularyChip::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    label_->setText(text);
    nameButtons();
}

// The tooltips alone would name every chip's buttons the same.
void VocabularyChip::nameButtons() {
    edit_->setAccessibleName(QStringLiteral("Edit ") + text_);
    delete_->setAccessibleName(QStringLiteral("Delete ") + text_);
}

VocabularyChip::Frame VocabularyChip::frame() const {
    const QMargins margins = layout()->contentsMargins();
    return {sizeHint().width() - label_->sizeHint().width(),
            std::max(edit_->sizeHint().height(), delete_->sizeHint().height()), margins.top() + margins.bottom()};
}

QList<QWidget*> VocabularyChip::controls() const {
    QList<QWidget*> out;
    if (field_) out.append(field_);
    out << edit_ << delete_;
    return out;
}

void VocabularyChip::beginEditing() {
    if (editing_) return;
    if (!field_) {
        field_ = new QLineEdit(this);
        field_->setObjectName(objectName() + QStringLiteral(".field"));
        field_->setFrame(false);
        field_->setAccessibleName(QStringLiteral("Vocabulary entry"));
        field_->installEventFilter(this);
        static_cast<QHBoxLayout*>(layout())->insertWidget(0, field_);
        // In the Tab order where the text stands.
        QWidget::setTabOrder(field_, edit_);
        connect(field_, &QLineEdit::textEdited, this, &VocabularyChip::fitField);
        connect(field_, &QLineEdit::returnPressed, this, [this] { finishEditing(true); });
    }
    editing_ = true;
    field_->setText(text_);
    fitField();
    label_->hide();
    field_->show();
    edit_->setEnabled(false);
    edit_->hide();
    // On the next turn of the event loop, once the field is laid out and shown.
    QTimer::singleShot(0, field_, [field = field_, this] {
        if (editing_) field->setFocus(Qt::OtherFocusReason);
    });
}

void VocabularyChip::finishEditing(bool commit) {
    if (!editing_) return;
    editing_ = false;
    const QString draft = field_->text();
    label_->show();
    edit_->setEnabled(true);
    edit_->show();
    // The focus, if the field had it, moves on to the pencil.
    field_->hide();
    field_->clear();
    if (commit && onUpdate_) onUpdate_(draft);
}

void VocabularyChip::fitField() {
    const QString text = field_->text();
    const int minimum = std::max(44, 8 * int(text.size()));
    const int ideal = field_->fontMetrics().horizontalAdvance(text) + 8;
    field_->setFixedWidth(std::max(minimum, ideal));
}

bool VocabularyChip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonDblClick) {
        beginEditing();
        return true;
    }
    if (watched == field_ && editing_) {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    // Claimed before any shortcut of the window sees it.
                    event->accept();
                    if (event->type() == QEvent::KeyPress) finishEditing(false);
                    return true;
                }
                break;
            case QEvent::FocusOut: {
                // Another control took the focus; the window going to the background, or the
                // field's own context menu, does not end the edit.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                    QTimer::singleShot(0, this, [this] {
                        if (editing_ && !field_->hasFocus()) finishEditing(true);
                    });
                break;
            }
            default:
                break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void VocabularyChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = r.height() / 2;
    p.setPen(QPen(withAlpha(secondaryColor(palette()), 0.25), 1));
    p.setBrush(palette().color(QPalette::Button));
    p.drawRoundedRect(r, radius, radius);
}

// ---- Rule rows

DictionaryRuleRow::DictionaryRuleRow(const QString& list, const QUuid& id, bool autoLearned,
                                     std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), id_(id) {
    const QString name = elementName(list, id);
    setObjectName(name);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(10, 7, 10, 7);
    layout_->setSpacing(8);

    // The slot keeps its width without a badge, so that the fields of all rows line up.
    QLabel* badge = autoLearned ? sparkleBadge(this) : new QLabel(this);
    badge->setObjectName(name + QStringLiteral(".badge"));
    badge->setFixedWidth(16);
    badge->setAlignment(Qt::AlignCenter);
    if (autoLearned) badge->setToolTip(QStringLiteral("Promoted from auto-learning"));
    layout_->addWidget(badge);

    delete_ = iconButton(this, name + QStringLiteral(".delete"), QStringLiteral("Delete"), trashIcon(palette()), 22);
    delete_->setIconSize(QSize(kTrashIconSize, kTrashIconSize));
    // The id is read at the click: the row shows that rule then.
    connect(delete_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
    });
}

QLineEdit* DictionaryRuleRow::ruleField(const QString& part, const QString& placeholder, std::function<void()> onCommit) {
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName() + u'.' + part);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setFont(monospaced(this));
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->setMinimumWidth(40);
    connect(field, &QLineEdit::returnPressed, this, [onCommit = std::move(onCommit)] {
        if (onCommit) onCommit();
    });
    return field;
}

void DictionaryRuleRow::addContent(QWidget* widget, int stretch) { layout_->addWidget(widget, stretch); }

// The tooltip alone would name every row's button the same.
void DictionaryRuleRow::nameRule(const QString& left, const QString& right) {
    delete_->setAccessibleName(QStringLiteral("Delete %1 \u2192 %2").arg(left, right));
}

void DictionaryRuleRow::addSides(QLineEdit*& left, const Side& leftSide, QLineEdit*& right, const Side& rightSide,
                                 const std::function<void()>& onCommit) {
    left = ruleField(leftSide.part, leftSide.placeholder, onCommit);
    QLabel* arrow = arrowLabel(this);
    arrow->setFixedWidth(18);
    right = ruleField(rightSide.part, rightSide.placeholder, onCommit);
    addContent(left, 1);
    addContent(arrow);
    addContent(right, 1);
}

void DictionaryRuleRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), withAlpha(secondaryColor(palette()), 0.16));
}

SmartCorrectionRuleRow::SmartCorrectionRuleRow(DictionaryViewModel& model, const SmartCorrectionRule& rule,
                                               std::function<void()> onCommit, std::function<void()> onDelete,
                                               QWidget* parent)
    : DictionaryRuleRow(QStringLiteral("smartCorrection"), rule.id, rule.source == RuleSource::AutoLearned,
                        std::move(onDelete), parent),
      model_(model) {
    addSides(from_, {QStringLiteral("from"), QStringLiteral("misheard form")}, to_,
             {QStringLiteral("to"), QStringLiteral("intended form")}, onCommit);
    addContent(deleteButton());
    display(rule);
    // Typing changes the row in memory only; the file is written on Return.
    const auto edit = [this] {
        model_.editSmartCorrectionRule(id_, from_->text(), to_->text());
        nameRule(from_->text(), to_->text());
    };
    connect(from_, &QLineEdit::textEdited, this, edit);
    connect(to_, &QLineEdit::textEdited, this, edit);
}

void SmartCorrectionRuleRow::display(const SmartCorrectionRule& rule) {
    showText(from_, rule.from);
    showText(to_, rule.to);
    nameRule(rule.from, rule.to);
}

QList<QWidget*> SmartCorrectionRuleRow::controls() const { return {from_, to_, deleteButton()}; }

ReplacementRuleRow::ReplacementRuleRow(DictionaryViewModel& model, const ReplacementRule& rule,
                                       std::function<void()> onCommit, std::function<void()> onDelete, QWidget* parent)
    : DictionaryRuleRow(QStringLiteral("replacement"), rule.id, rule.source == RuleSource::AutoLearned,
                        std::move(onDelete), parent),
      model_(model) {
    addSides(pattern_, {QStringLiteral("pattern"), QStringLiteral("pattern")}, replacement_,
             {QStringLiteral("replacement"), QStringLiteral("replacement")}, onCommit);
    regex_ = new QCheckBox(QStringLiteral("re"), this);
    regex_->setObjectName(objectName() + QStringLiteral(".regex"));
    regex_->setToolTip(QStringLiteral("Treat pattern as a regex"));
    caseSensitive_ = new QCheckBox(QStringLiteral("Aa"), this);
    caseSensitive_->setObjectName(objectName() + QStringLiteral(".caseSensitive"));
    caseSensitive_->setToolTip(QStringLiteral("Case-sensitive"));
    addContent(regex_);
    addContent(caseSensitive_);
    addContent(deleteButton());
    display(rule);
    connect(pattern_, &QLineEdit::textEdited, this, &ReplacementRuleRow::edit);
    connect(replacement_, &QLineEdit::textEdited, this, &ReplacementRuleRow::edit);
    // A switch the user changes writes at once, after the row took the new value; one shown
    // from the model is set under a blocker and writes nothing.
    for (QCheckBox* box : {regex_, caseSensitive_})
        connect(box, &QCheckBox::toggled, this, [this, onCommit] {
            edit();
            if (onCommit) onCommit();
        });
}

void ReplacementRuleRow::edit() {
    model_.editReplacementRule(id_, pattern_->text(), replacement_->text(), regex_->isChecked(),
                               caseSensitive_->isChecked());
    nameRule(pattern_->text(), replacement_->text());
}

void ReplacementRuleRow::display(const ReplacementRule& rule) {
    showText(pattern_, rule.pattern);
    showText(replacement_, rule.replacement);
    nameRule(rule.pattern, rule.replacement);
    showChecked(regex_, rule.isRegex);
    showChecked(caseSensitive_, rule.caseSensitive);
}

QList<QWidget*> ReplacementRuleRow::controls() const {
    return {pattern_, replacement_, regex_, caseSensitive_, deleteButton()};
}

// ---- Editor boxes

EditorBox::EditorBox(const QString& name, int minimumHeight, int maximumHeight, QWidget* parent)
    : QScrollArea(parent), minimumHeight_(minimumHeight), maximumHeight_(maximumHeight) {
    setObjectName(name);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // A bar only while there is something to scroll; the height above leaves room for one.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int EditorBox::heightForWidth(int width) const {
    const int content = contentHeight ? contentHeight(std::max(0, width - verticalScrollBar()->sizeHint().width())) : 0;
    return std::clamp(content, minimumHeight_, maximumHeight_);
}

QSize EditorBox::sizeHint() const {
    const int width = QScrollArea::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize EditorBox::minimumSizeHint() const { return {QScrollArea::minimumSizeHint().width(), minimumHeight_}; }

void EditorBox::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    // The box spans the viewport and the scroll bar beside it.
    const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    const QRectF r = QRectF(viewport()->rect().adjusted(0, 0, bar, 0)).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(secondaryColor(palette()), 0.2), 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(r, 6, 6);
}

LazyRuleBox::LazyRuleBox(const QString& name, int minimumHeight, int maximumHeight, MakeRow make, ShowRow show,
                         QWidget* parent)
    : EditorBox(name, minimumHeight, maximumHeight, parent), make_(std::move(make)), show_(std::move(show)) {
    canvas_ = new QWidget;
    canvas_->setObjectName(name + QStringLiteral(".rows"));
    setWidget(canvas_);
    // The box paints the list's background; QScrollArea would fill it with the window's grey.
    canvas_->setAutoFillBackground(false);
    contentHeight = [this](int) { return int(ids_.size()) * rowHeight_; };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

void LazyRuleBox::setIds(const QList<QUuid>& ids) {
    const bool dropped = dropGone(rows_, QSet<QUuid>(ids.begin(), ids.end()));
    ids_ = ids;
    for (int i = 0; i < ids_.size(); ++i)
        if (DictionaryRuleRow* r = rows_.value(ids_.at(i))) show_(r, i);
    place();
    const int before = builtCount();
    buildVisible();
    if ((dropped || builtCount() != before) && onRowsBuilt) onRowsBuilt();
}

void LazyRuleBox::ensureBuilt(int index) {
    if (index < 0 || index >= rowCount()) return;
    const int before = builtCount();
    build(index);
    if (builtCount() != before && onRowsBuilt) onRowsBuilt();
}

DictionaryRuleRow* LazyRuleBox::build(int index) {
    const QUuid& id = ids_.at(index);
    if (DictionaryRuleRow* existing = rows_.value(id)) return existing;
    // Made in the canvas: reparenting a finished row resolves its fonts and palettes again.
    DictionaryRuleRow* r = make_(index, canvas_);
    rows_.insert(id, r);
    if (rowHeight_ == 0) {
        rowHeight_ = r->sizeHint().height();
        updateGeometry();
    }
    r->setGeometry(0, index * rowHeight_, canvas_->width(), rowHeight_);
    r->show();
    return r;
}

QList<QWidget*> LazyRuleBox::controls() const {
    QList<QWidget*> out;
    for (const QUuid& id : ids_)
        if (DictionaryRuleRow* r = rows_.value(id)) out += r->controls();
    return out;
}

void LazyRuleBox::place() {
    canvas_->setMinimumHeight(int(ids_.size()) * rowHeight_);
    for (int i = 0; i < ids_.size(); ++i)
        if (DictionaryRuleRow* r = rows_.value(ids_.at(i))) r->setGeometry(0, i * rowHeight_, canvas_->width(), rowHeight_);
    updateGeometry();
}

void LazyRuleBox::buildVisible() {
    if (ids_.isEmpty()) return;
    const int before = builtCount();
    if (rowHeight_ == 0) build(0);
    const int top = verticalScrollBar()->value();
    const int first = std::clamp(top / rowHeight_, 0, rowCount() - 1);
    const int last = std::clamp((top + std::max(viewport()->height(), boxMaximumHeight())) / rowHeight_, 0,
                                rowCount() - 1);
    for (int i = first; i <= last; ++i) build(i);
    if (builtCount() != before && onRowsBuilt) onRowsBuilt();
}

void LazyRuleBox::resizeEvent(QResizeEvent* event) {
    EditorBox::resizeEvent(event);
    // The canvas follows the viewport's width once the scroll area has laid it out.
    QTimer::singleShot(0, this, [this] {
        place();
        buildVisible();
    });
}

bool LazyRuleBox::focusNextPrevChild(bool next) {
    // From a row's first or last control to the neighbouring row, which may not be built yet.
    const auto indexOf = [this](const DictionaryRuleRow* r) { return int(ids_.indexOf(r->id())); };
    const auto built = [this](int index) {
        ensureBuilt(index);
        return row(ids_.at(index));
    };
    return focusNeighbour<DictionaryRuleRow>(this, canvas_, next, rowCount(), indexOf, built) ||
           EditorBox::focusNextPrevChild(next);
}

LazyChipBox::LazyChipBox(const QString& name, int minimumHeight, int maximumHeight, MakeChip make, QWidget* parent)
    : EditorBox(name, minimumHeight, maximumHeight, parent), make_(std::move(make)) {
    canvas_ = new QWidget;
    canvas_->setObjectName(QStringLiteral("vocabulary.chips"));
    setWidget(canvas_);
    // The box paints the list's background; QScrollArea would fill it with the window's grey.
    canvas_->setAutoFillBackground(false);
    contentHeight = [this](int width) { return heightOfContent(width); };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

void LazyChipBox::setEntries(const QList<VocabularyEntry>& entries) {
    const int before = builtCount();
    QHash<QUuid, std::pair<QString, QSize>> known;
    for (int i = 0; i < entries_.size(); ++i) known.insert(entries_.at(i).id, {entries_.at(i).text, sizes_.at(i)});
    QSet<QUuid> kept;
    for (const VocabularyEntry& e : entries) kept.insert(e.id);
    const bool dropped = dropGone(chips_, kept);
    entries_ = entries;
    indexes_.clear();
    indexes_.reserve(entries_.size());
    for (int i = 0; i < entries_.size(); ++i) indexes_.insert(entries_.at(i).id, i);
    if (!entries_.isEmpty() && !frame_) build(0);
    const QFontMetrics metrics(labelFont_);
    sizes_.clear();
    sizes_.reserve(entries_.size());
    for (const VocabularyEntry& e : entries_) {
        if (VocabularyChip* c = chips_.value(e.id)) c->setText(e.text);
        const auto old = known.constFind(e.id);
        sizes_.append(old != known.cend() && old->first == e.text ? old->second : frame_->around(chipLabelSize(metrics, e.text)));
    }
    place();
    buildVisible();
    if ((dropped || builtCount() != before) && onChipsBuilt) onChipsBuilt();
}

VocabularyChip* LazyChipBox::build(int index) {
    const QUuid& id = entries_.at(index).id;
    if (VocabularyChip* existing = chips_.value(id)) return existing;
    // Made in the canvas and placed before it is shown: a chip shown without a size is sized
    // again, and reparenting one resolves its fonts and palettes again.
    VocabularyChip* c = make_(index, canvas_);
    chips_.insert(id, c);
    c->installEventFilter(this);
    if (!frame_) {
        frame_ = c->frame();
        labelFont_ = c->textLabel()->font();
    }
    c->setGeometry(QRect(index < places_.size() ? places_.at(index).topLeft() : QPoint(), c->sizeHint()));
    c->show();
    return c;
}

void LazyChipBox::ensureBuilt(int index) {
    if (index < 0 || index >= chipCount()) return;
    const int before = builtCount();
    build(index);
    if (builtCount() != before && onChipsBuilt) onChipsBuilt();
}

QList<QWidget*> LazyChipBox::controls() const {
    QList<QWidget*> out;
    for (const VocabularyEntry& e : entries_)
        if (VocabularyChip* c = chips_.value(e.id)) out += c->controls();
    return out;
}

int LazyChipBox::heightOfContent(int width) const {
    if (entries_.isEmpty()) return 0;
    // A layout pass asks several times for the same width.
    if (lastHeight_ && lastHeight_->first == width) return lastHeight_->second;
    const QSize content = ChipFlowLayout::sizeOfFlow(currentSizes(), width - 2 * kChipEdge, kChipGap, kChipGap);
    lastHeight_ = {width, content.height() + 2 * kChipEdge};
    return lastHeight_->second;
}

QList<QSize> LazyChipBox::currentSizes() const {
    QList<QSize> sizes = sizes_;
    for (auto it = chips_.cbegin(); it != chips_.cend(); ++it) sizes[indexes_.value(it.key())] = it.value()->sizeHint();
    return sizes;
}

void LazyChipBox::place() {
    placing_ = true;
    lastHeight_.reset();
    const auto rows = ChipFlowLayout::computeRows(currentSizes(), viewport()->width() - 2 * kChipEdge, kChipGap);
    places_ = QList<QRect>(entries_.size());
    int y = kChipEdge;
    for (const auto& row : rows) {
        int x = kChipEdge;
        for (const auto& [index, size] : row.items) {
            places_[index] = QRect(QPoint(x, y), size);
            x += size.width() + kChipGap;
        }
        y += row.height + kChipGap;
    }
    canvas_->setMinimumHeight(entries_.isEmpty() ? 0 : y - kChipGap + kChipEdge);
    for (auto it = chips_.cbegin(); it != chips_.cend(); ++it) it.value()->setGeometry(places_.at(indexes_.value(it.key())));
    placing_ = false;
    updateGeometry();
}

void LazyChipBox::buildVisible() {
    if (entries_.isEmpty()) return;
    const int before = builtCount();
    const int top = verticalScrollBar()->value();
    const int bottom = top + std::max(viewport()->height(), boxMaximumHeight());
    for (int i = 0; i < places_.size(); ++i) {
        const QRect& r = places_.at(i);
        if (r.top() > bottom) break;
        if (r.bottom() >= top) build(i);
    }
    if (builtCount() != before && onChipsBuilt) onChipsBuilt();
}

bool LazyChipBox::eventFilter(QObject* watched, QEvent* event) {
    // A chip that grows or shrinks (its edit field) moves the chips after it.
    // qobject_cast: a chip being destroyed is no longer one, and Qt may still resize it.
    auto* c = event->type() == QEvent::Resize && !placing_ ? qobject_cast<VocabularyChip*>(watched)
                                                           : nullptr;
    if (c) {
        const int index = indexOfId(c->id());
        if (index >= 0 && index < places_.size() && c->size() != places_.at(index).size()) {
            place();
            buildVisible();
        }
    }
    return EditorBox::eventFilter(watched, event);
}

void LazyChipBox::resizeEvent(QResizeEvent* event) {
    EditorBox::resizeEvent(event);
    place();
    buildVisible();
    // Again once the scroll bar has come or gone.
    QTimer::singleShot(0, this, [this] {
        place();
        buildVisible();
    });
}

bool LazyChipBox::focusNextPrevChild(bool next) {
    // From a chip's first or last control to the neighbouring chip, which may not be built yet.
    const auto indexOf = [this](const VocabularyChip* c) { return indexOfId(c->id()); };
    const auto built = [this](int index) {
        ensureBuilt(index);
        return chip(entries_.at(index).id);
    };
    return focusNeighbour<VocabularyChip>(this, canvas_, next, chipCount(), indexOf, built) ||
           EditorBox::focusNextPrevChild(next);
}

int LazyChipBox::indexOfId(const QUuid& id) const { return indexes_.value(id, -1); }

}  // namespace tv
