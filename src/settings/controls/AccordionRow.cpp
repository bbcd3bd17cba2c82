#include "settings/controls/AccordionRow.h"

#include "settings/controls/Style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace tv {

// Takes the clicks and keys that land on the header itself; its buttons keep their own.
class AccordionRow::Header : public QWidget {
public:
    Header(std::function<void()> toggle, QWidget* parent) : QWidget(parent), toggle_(std::move(toggle)) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle_();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (!event->isAutoRepeat()) toggle_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> toggle_;
};

AccordionRow::AccordionRow(const QString& name, AccordionRowState state, Binding<bool> isExpanded,
                           std::function<QWidget*()> detail, QWidget* parent)
    : QFrame(parent), state_(std::move(state)), isExpanded_(std::move(isExpanded)), makeDetail_(std::move(detail)) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new Header([this] { toggle(); }, this);
    header_->setObjectName(name + QStringLiteral(".header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);

    indicator_ = new QToolButton(header_);
    indicator_->setObjectName(name + QStringLiteral(".indicator"));
    indicator_->setAutoRaise(true);
    indicator_->setIconSize(QSize(16, 16));
    connect(indicator_, &QToolButton::clicked, this, [this] {
        if (state_.onActivate) state_.onActivate();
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
    delete_->setToolTip(QStringLiteral("Delete"));
    delete_->setAccessibleName(QStringLiteral("Delete"));
    delete_->setIcon(trashIcon(palette()));
    delete_->setIconSize(QSize(kTrashIconSize, kTrashIconSize));
    connect(delete_, &QToolButton::clicked, this, [this] {
        if (state_.onDelete) state_.onDelete();
    });
    row->addWidget(delete_);

    chevron_ = new QLabel(header_);
    chevron_->setObjectName(name + QStringLiteral(".chevron"));
    row->addWidget(chevron_);
    column->addWidget(header_);

    isExpanded_.follow(this, [this] { syncExpansion(); });
    render();
    syncExpansion();
}

void AccordionRow::setState(AccordionRowState state) {
    state_ = std::move(state);
    render();
}

QWidget* AccordionRow::detail() const { return detail_; }

QString AccordionRow::indicatorIcon() const {
    if (!state_.isActive) return QStringLiteral("circle");
    return state_.selectionStyle == AccordionSelectionStyle::Checkbox ? QStringLiteral("checkmark.circle.fill")
                                                                      : QStringLiteral("largecircle.fill.circle");
}

QColor AccordionRow::indicatorColor() const {
    if (state_.isActive) return accentColor(palette());
    QColor c = secondaryColor(palette());
    if (!state_.isSelectionEnabled) c.setAlphaF(c.alphaF() * 0.45);
    return c;
}

void AccordionRow::render() {
    const QString tip = state_.selectionHelp.value_or(state_.isActive ? QStringLiteral("Active")
                                                                      : QStringLiteral("Set as active"));
    indicator_->setIcon(symbolIcon(indicatorIcon(), indicatorColor()));
    indicator_->setToolTip(tip);
    indicator_->setAccessibleName(tip);
    indicator_->setEnabled(state_.isSelectionEnabled);
    indicator_->setProperty("active", state_.isActive);
    title_->setText(state_.title);
    header_->setAccessibleName(state_.title);
    header_->setAccessibleDescription(state_.subtitle);
    subtitle_->setText(state_.subtitle);
    subtitle_->setVisible(!state_.subtitle.isEmpty());
    delete_->setVisible(bool(state_.onDelete));
    if (divider_) {
        QPalette line = divider_->palette();
        line.setColor(QPalette::WindowText, borderColor());
        divider_->setPalette(line);
    }
    update();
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
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 10, 10);
}

void AccordionRow::toggle() {
    // The caller's setter may rebuild its rows, this one included.
    const QPointer<AccordionRow> self(this);
    isExpanded_.write(!isExpanded_.value());
    // A binding without a change signal is still followed.
    if (self) syncExpansion();
}

void AccordionRow::syncExpansion() {
    const bool want = isExpanded_.value();
    if (want == bool(expanded_)) return;
    if (!want) {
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
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(1, 0, 1, 0);
        inset->addWidget(divider);
        column->addLayout(inset);
        auto* pad = new QVBoxLayout;
        pad->setContentsMargins(14, 12, 14, 12);
        if (QWidget* content = makeDetail_ ? makeDetail_() : nullptr) {
            content->setParent(frame);
            pad->addWidget(content);
            detail_ = content;
        }
        column->addLayout(pad);
        static_cast<QVBoxLayout*>(layout())->addWidget(frame);
        expanded_ = frame;
    }
    render();
}

}  // namespace tv
