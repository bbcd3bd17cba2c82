/*
 * Builds one expandable list row and what a screen reader is told about it. Clicks, keys and
 * accessibility actions on the header end in AccordionRow::toggle(), which writes the opposite
 * value to the expansion binding; syncExpansion() then makes or destroys the detail to match the
 * binding and tells the header. The texts, colours and buttons come from state_: setState()
 * replaces it and render() pushes it to the child widgets. A caller's callback may replace that
 * state or delete the row, so members are touched after one only if a QPointer to the row still
 * holds.
 */
#include "settings/controls/AccordionRow.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/controls/Style.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace tv {

namespace {

// The header to a screen reader (AccordionHeader).
class HeaderAccessible : public QAccessibleWidget {
public:
    explicit HeaderAccessible(AccordionHeader* header) : QAccessibleWidget(header, QAccessible::Button) {}

    // Exactly one of expanded and collapsed is set, from the value syncExpansion() last gave the
    // header through setOpen().
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = header()->isOpen();
        s.collapsed = !s.expanded;
        return s;
    }
    QStringList actionNames() const override {
        return {pressAction(), header()->isOpen() ? QStringLiteral("Collapse") : QStringLiteral("Expand")};
    }
    void doAction(const QString& action) override {
        const bool open = header()->isOpen();
        // Press toggles either way, but Expand on an open header and Collapse on a closed one do
        // nothing, so a client acting on an outdated state cannot turn the row the wrong way.
        const bool wanted = action == pressAction() || (action == QLatin1String("Expand") && !open) ||
                            (action == QLatin1String("Collapse") && open);
        if (wanted) header()->toggle();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The count, child() and indexOfChild() all go through buttons(), so an index means the same
    // child in each of them. The list is rebuilt on each call: hiding a button shifts the indexes
    // after it.
    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> b = buttons();
        return index >= 0 && index < b.size() ? QAccessible::queryAccessibleInterface(b.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(buttons().indexOf(child->object())) : -1;
    }

private:
    AccordionHeader* header() const { return static_cast<AccordionHeader*>(widget()); }
    QList<QWidget*> buttons() const {
        QList<QWidget*> out;
        // isHidden() rather than !isVisible(): a button counts even before its window is shown,
        // and drops out only when hidden itself. A row without onDelete therefore has one child,
        // the indicator, instead of two.
        for (QAbstractButton* b : widget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            if (!b->isHidden()) out << b;
        return out;
    }
};

// Qt offers every object to the factory, so anything but a header must give null to let the next
// factory try. AccordionHeader has no Q_OBJECT, hence dynamic_cast and no use of the class name.
QAccessibleInterface* headerFactory(const QString&, QObject* object) {
    auto* header = dynamic_cast<AccordionHeader*>(object);
    return header ? new HeaderAccessible(header) : nullptr;
}

}  // namespace

AccordionHeader::AccordionHeader(std::function<void()> toggle, QWidget* parent)
    : QWidget(parent), toggle_(std::move(toggle)) {
    // The static's initialiser runs once per process, with the first header, so the factory is in
    // place before any header can be queried.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&headerFactory);
        return true;
    }();
    (void)factoryInstalled;
    // A plain QWidget takes no focus; without this keyPressEvent() would not see Space or Return.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void AccordionHeader::setOpen(bool open) {
    // Keeps a repeated call, such as a sync that changed nothing, from being announced.
    if (open == open_) return;
    open_ = open;
    // The bits mark which states changed, not their new values, and the two flip together. open_
    // is already updated, so a client that reads state() in answer gets the new one.
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    announceStateChange(this, changed);
}

// Takes the clicks and keys that land on the header itself; its buttons keep their own.
void AccordionHeader::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Acts on release, not press. Since mousePressEvent() accepted the press, the header also receives
// a release outside its bounds; the rect() test then lets the user cancel by dragging off. A
// release over a label or the chevron still toggles, as those are not buttons.
void AccordionHeader::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // A disabled button passes its clicks on to its parent: they are still not the header's.
    if (qobject_cast<QAbstractButton*>(childAt(at))) return;
    if (event->button() == Qt::LeftButton && rect().contains(at)) toggle();
}

void AccordionHeader::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A held key would open and close the row at each repeat. Repeats are still consumed, and
        // the return after toggle() touches no member because the header may be gone.
        if (!event->isAutoRepeat()) toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The style's own radio button or check box. Checked follows the caller's state alone: a click
// only asks (onActivate), and the row shows the answer when the caller re-renders it.
class AccordionRow::Indicator : public QAbstractButton {
public:
    bool isRadio() const { return radio_; }

    explicit Indicator(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        // Tab reaches the indicator, while a click on it leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        // A disabled indicator's clicks must not reach the header and open the row.
        setAttribute(Qt::WA_NoMousePropagation);
    }

    void setSelectionStyle(AccordionSelectionStyle style) {
        radio_ = style == AccordionSelectionStyle::Radio;
        // Qt applies auto-exclusion among buttons with the same parent, and each indicator sits in
        // its own header. It does not uncheck the other rows: that is up to the isActive their
        // caller sets.
        setAutoExclusive(radio_);
        // The style may give radio buttons and check boxes different sizes, so the layout has to
        // ask for the hint again.
        updateGeometry();
        update();
    }

    // A square on the larger side of the mark, with 2 pixels around it for the focus frame: a mark
    // of 16 by 18 gives 22 by 22. paintEvent() takes the same 4 off again, so the two must change
    // together.
    QSize sizeHint() const override {
        const int side = std::max(style()->pixelMetric(metric(QStyle::PM_IndicatorWidth, QStyle::PM_ExclusiveIndicatorWidth), nullptr, this),
                                  style()->pixelMetric(metric(QStyle::PM_IndicatorHeight, QStyle::PM_ExclusiveIndicatorHeight), nullptr, this));
        return QSize(side + 4, side + 4);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The base class flips a checkable button here on a click. With an empty body the click still
    // emits clicked, but checked stays as setChecked() last left it.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        option.initFrom(this);
        option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
        if (isDown()) option.state |= QStyle::State_Sunken;
        // Active keeps its accent when the selection is disabled; only an inactive one greys.
        if (isChecked()) option.state |= QStyle::State_Enabled;
        const QSize box = sizeHint() - QSize(4, 4);
        // Centres the mark in whatever size the layout gave: a box of 18 in a width of 30 starts
        // at 6.
        option.rect = QRect(QPoint((width() - box.width()) / 2, (height() - box.height()) / 2), box);
        painter.drawPrimitive(radio_ ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, option);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect();
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

private:
    QStyle::PixelMetric metric(QStyle::PixelMetric box, QStyle::PixelMetric round) const { return radio_ ? round : box; }

    bool radio_ = true;
};

// Reports a radio button or a check box, and whether it is checked. Both are read from the
// indicator on each call, so a setState() that switches the style needs nothing done here.
class AccordionRow::IndicatorAccessible : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(Indicator* indicator) : QAccessibleWidget(indicator) {}

    QAccessible::Role role() const override {
        return indicator()->isRadio() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = indicator()->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Goes through click() so the same clicked handler runs as for the mouse: it asks
        // onActivate, then sets checked back to the caller's state.
        if (action == pressAction() && indicator()->isEnabled()) indicator()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    Indicator* indicator() const { return static_cast<Indicator*>(widget()); }
};

// A member rather than a free function because Indicator is a private nested class. Null for other
// objects passes them on to the next factory.
QAccessibleInterface* AccordionRow::accessibleFactory(const QString&, QObject* object) {
    auto* indicator = dynamic_cast<Indicator*>(object);
    return indicator ? new IndicatorAccessible(indicator) : nullptr;
}

AccordionRow::AccordionRow(const QString& name, AccordionRowState state, Binding<bool> isExpanded,
                           std::function<QWidget*()> detail, QWidget* parent)
    : QFrame(parent), state_(std::move(state)), isExpanded_(std::move(isExpanded)), makeDetail_(std::move(detail)) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&AccordionRow::accessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(name);
    // A QFrame reads as a window frame to a screen reader; the row is a group.
    setAccessibleRole(this, QAccessible::Grouping);
    // syncExpansion() casts layout() back to QVBoxLayout to put the detail below the header, so
    // the row's layout must stay of this type.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new AccordionHeader([this] { toggle(); }, this);
    header_->setObjectName(name + QStringLiteral(".header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    indicator_ = new Indicator(header_);
    indicator_->setObjectName(name + QStringLiteral(".indicator"));
    connect(indicator_, &QAbstractButton::clicked, this, [this] {
        // Becomes null if the callback deletes the row; indicator_ and state_ are then not to be
        // touched.
        const QPointer<AccordionRow> self(this);
        // A copy runs: the caller may render the row anew, replacing the state and this function.
        if (const auto activate = state_.onActivate) activate();
        // Checked is the caller's: a click it did not answer with a new state changes nothing.
        if (self) indicator_->setChecked(state_.isActive);
    });
    row->addWidget(indicator_);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = styledLabel(QString(), TextStyle::BodyMedium, false, header_);
    title_->setObjectName(name + QStringLiteral(".title"));
    subtitle_ = styledLabel(QString(), TextStyle::Caption, true, header_);
    subtitle_->setObjectName(name + QStringLiteral(".subtitle"));
    subtitle_->setWordWrap(false);
    // A title is one line: wrapped, the row's stretch left it a "pleasing" width of its own.
    title_->setWordWrap(false);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    row->addLayout(titles);
    row->addStretch(1);

    delete_ = new QToolButton(header_);
    delete_->setObjectName(name + QStringLiteral(".delete"));
    delete_->setAutoRaise(true);
    delete_->setAttribute(Qt::WA_NoMousePropagation);
    delete_->setToolTip(QStringLiteral("Delete"));
    delete_->setAccessibleName(QStringLiteral("Delete"));
    delete_->setIcon(trashIcon(palette()));
    delete_->setIconSize(QSize(kTrashIconSize, kTrashIconSize));
    connect(delete_, &QToolButton::clicked, this, [this] {
        // A copy runs here too: the callback may delete the row, and state_.onDelete would be
        // destroyed while executing.
        if (const auto remove = state_.onDelete) remove();
    });
    row->addWidget(delete_);

    chevron_ = new QLabel(header_);
    chevron_->setObjectName(name + QStringLiteral(".chevron"));
    row->addWidget(chevron_);
    column->addWidget(header_);

    isExpanded_.follow(this, [this] { syncExpansion(); });
    // Needed before the sync, which returns early for a row that starts collapsed and would leave
    // its title, icons and tooltips unset.
    render();
    syncExpansion();
}

// Leaves the expansion alone: an open detail is neither closed nor made again. The old callbacks
// are destroyed by the assignment, which is why they are run as copies.
void AccordionRow::setState(AccordionRowState state) {
    state_ = std::move(state);
    render();
}

QWidget* AccordionRow::detail() const { return detail_; }

QColor AccordionRow::indicatorColor() const {
    if (state_.isActive) return accentColor(palette());
    QColor c = secondaryColor(palette());
    // Scales the colour's own alpha instead of replacing it: 1.0 becomes 0.45.
    if (!state_.isSelectionEnabled) c.setAlphaF(c.alphaF() * 0.45);
    return c;
}

void AccordionRow::render() {
    // Only an unset help falls back to the default text; one that is set but empty gives an empty
    // tooltip.
    const QString tip = state_.selectionHelp.value_or(state_.isActive ? QStringLiteral("Active")
                                                                      : QStringLiteral("Set as active"));
    indicator_->setSelectionStyle(state_.selectionStyle);
    indicator_->setChecked(state_.isActive);
    // The styles draw the mark in the text colour (Fusion) or the highlight (most others).
    QPalette p = indicator_->palette();
    // The Disabled group is set as well, or an indicator whose selection is disabled would be
    // drawn in that group's own colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Text, indicatorColor());
        p.setColor(group, QPalette::Highlight, accentColor(palette()));
    }
    indicator_->setPalette(p);
    indicator_->setToolTip(tip);
    // The tooltip alone would name every row's indicator the same.
    indicator_->setAccessibleName(state_.selectionStyle == AccordionSelectionStyle::Radio
                                      ? QStringLiteral("Set %1 as active").arg(state_.title)
                                      : QStringLiteral("Enable %1").arg(state_.title));
    indicator_->setAccessibleDescription(tip);
    indicator_->setEnabled(state_.isSelectionEnabled);
    indicator_->setProperty("active", state_.isActive);
    title_->setText(state_.title);
    header_->setAccessibleName(state_.title);
    header_->setAccessibleDescription(state_.subtitle);
    subtitle_->setText(state_.subtitle);
    subtitle_->setVisible(!state_.subtitle.isEmpty());
    delete_->setVisible(bool(state_.onDelete));
    delete_->setAccessibleName(QStringLiteral("Delete ") + state_.title);
    // Null while the row is collapsed. On an open row the line follows a change of isActive along
    // with the border.
    if (divider_) {
        QPalette line = divider_->palette();
        line.setColor(QPalette::WindowText, borderColor());
        divider_->setPalette(line);
    }
    update();
    // Taken from what is built, not from the binding, so the chevron agrees with the detail on
    // screen.
    const bool open = bool(expanded_);
    QPixmap chevron = symbolIcon(QStringLiteral("chevron.right"), secondaryColor(palette()), 12)
                          .pixmap(QSize(12, 12), devicePixelRatioF());
    if (open) chevron = chevron.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
    chevron_->setPixmap(chevron);
}

// Drawn here rather than by a style sheet: a sheet per row made a list of 50 rows twice as slow
// to build and show, every child being polished by the sheet's style.
QColor AccordionRow::borderColor() const {
    QColor border = state_.isActive ? accentColor(palette()) : secondaryColor(palette());
    // Replaces the palette colour's alpha, unlike indicatorColor(), which scales it.
    border.setAlphaF(state_.isActive ? 0.6 : 0.2);
    return border;
}

void AccordionRow::paintEvent(QPaintEvent*) {
    const QColor border = borderColor();
    const qreal width = state_.isActive ? 1 : 0.5;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, width));
    painter.setBrush(palette().base());
    // The pen is centred on the path, so the path moves in by half its width; otherwise the outer
    // half would be clipped. A width of 1 moves it in by 0.5, a width of 0.5 by 0.25.
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10, 10);
}

void AccordionRow::toggle() {
    // The caller's setter may rebuild its rows, this one included.
    const QPointer<AccordionRow> self(this);
    // The write may already have run syncExpansion() through follow(); the call below then finds
    // nothing to do. If the setter refuses the value, the row stays as it was.
    isExpanded_.write(!isExpanded_.value());
    // A binding without a change signal is still followed.
    if (self) syncExpansion();
}

// Brings the widgets in line with the binding. It may be called at any time and any number of
// times, since it returns when the two already agree.
void AccordionRow::syncExpansion() {
    const bool want = isExpanded_.value();
    if (want == bool(expanded_)) return;
    if (!want) {
        // Takes the divider and the detail along as children. The three QPointers become null at
        // once, so render() below already sees a collapsed row and detail() returns null.
        delete expanded_.data();
    } else {
        auto* frame = new QWidget(this);
        frame->setObjectName(objectName() + QStringLiteral(".expanded"));
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The hairline of the row's own border, inside it, not a black rule across it.
        divider_ = new QFrame(frame);
        divider_->setFrameShape(QFrame::HLine);
        divider_->setFrameShadow(QFrame::Plain);
        QFrame* divider = divider_;
        setAccessibleRole(divider, QAccessible::Separator);
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(1, 0, 1, 0);
        inset->addWidget(divider);
        column->addLayout(inset);
        auto* pad = new QVBoxLayout;
        pad->setContentsMargins(14, 12, 14, 12);
        // Without a factory, or when it returns null, the row still opens, with the divider alone,
        // and detail() stays null.
        if (QWidget* content = makeDetail_ ? makeDetail_() : nullptr) {
            content->setParent(frame);
            pad->addWidget(content);
            detail_ = content;
        }
        column->addLayout(pad);
        static_cast<QVBoxLayout*>(layout())->addWidget(frame);
        // Must be set before render() and setOpen(), which both take the open state from it.
        expanded_ = frame;
    }
    // Turns the chevron and gives a newly made divider its colour.
    render();
    // Comes last, so that when the change is announced the detail is already in place or gone.
    header_->setOpen(bool(expanded_));
}

}  // namespace tv
