/*
 * Supplies the small widgets that settings panes are put together from, and ties two of them to a
 * stored value. A bound control shows the value when it is made, writes what the user does through
 * its Binding, and redraws when the Binding reports a change; redrawing blocks the control's
 * signals, so it does not turn into another write. The two captions pull their text from a
 * function instead: one at refresh(), the other at each paint. Two helpers look after worker
 * threads.
 */
#include "settings/panes/PaneControls.h"

#include "settings/controls/Style.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QThread>
#include <QTimer>

#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace tv {

namespace {

// The value is in the label beside it ("Max recording length: 300 seconds"): the box shows its
// arrows only, so the number is not read twice.
class ArrowStepper : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    QSize sizeHint() const override { return arrowsOnly(QSpinBox::sizeHint()); }
    QSize minimumSizeHint() const override { return arrowsOnly(QSpinBox::minimumSizeHint()); }

private:
    // The style decides where the up arrow starts, so the text part is cut off by asking for that
    // rectangle at the full size. With a full width of 90 and the arrow starting at 70, the result
    // is 90 - 70 + 2 = 22 wide.
    QSize arrowsOnly(QSize full) const {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        option.rect = QRect(QPoint(), full);
        const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
        return {full.width() - up.left() + 2, full.height()};
    }
};

}  // namespace

BoundToggle::BoundToggle(const QString& name, const QString& label, Binding<bool> value, QWidget* parent)
    : QCheckBox(label, parent), value_(std::move(value)) {
    setObjectName(name);
    setChecked(value_.value());
    connect(this, &QCheckBox::clicked, this, [this](bool checked) { value_.write(checked); });
    value_.follow(this, [this] {
        const bool v = value_.value();
        if (isChecked() == v) return;
        const QSignalBlocker block(this);
        setChecked(v);
    });
}

BoundStepper::BoundStepper(const QString& name, const QString& accessibleName, int low, int high, int step,
                           std::function<QString(int)> label, Binding<int> value, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), value_(std::move(value)) {
    setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    text_ = new QLabel(this);
    text_->setObjectName(name + QStringLiteral(".label"));
    spin_ = new ArrowStepper(this);
    spin_->setObjectName(name + QStringLiteral(".stepper"));
    // A low end above the box's initial 0 moves its value and emits valueChanged, so the
    // connection that writes is made only further down.
    spin_->setRange(low, high);
    spin_->setSingleStep(step);
    if (auto* edit = spin_->findChild<QLineEdit*>()) {
        edit->setReadOnly(true);
        edit->hide();
    }
    spin_->setAccessibleName(accessibleName);
    text_->setBuddy(spin_);
    layout->addWidget(text_);
    layout->addWidget(spin_);
    layout->addStretch(1);
    display(value_.value());
    // The owner announces the write, which redraws the label.
    connect(spin_, &QSpinBox::valueChanged, this, [this](int v) { value_.write(v); });
    value_.follow(this, [this] { display(value_.value()); });
}

void BoundStepper::display(int value) {
    text_->setText(label_(value));
    // The label gets the value as it is, while setValue() clamps it to the range: with a range of
    // 60 to 600 and 900 stored, the label says 900 and the arrows stand at 600. The blocker keeps
    // the clamped number from being written.
    const QSignalBlocker block(spin_);
    spin_->setValue(value);
}

QWidget* paneRow(std::initializer_list<QWidget*> widgets, int spacing, Qt::Alignment alignment) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    bool stretched = false;
    for (QWidget* w : widgets) {
        if (w) {
            layout->addWidget(w, 0, alignment);
        } else {
            layout->addStretch(1);
            stretched = true;
        }
    }
    if (!stretched) layout->addStretch(1);
    return line;
}

QWidget* barRow(QProgressBar* bar, QPushButton* cancel) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(bar, 1);
    layout->addWidget(cancel);
    line->setVisible(false);
    return line;
}

// On Linux a thread id given here changes that thread alone, so the worker must call this itself,
// not the code that starts it.
void lowerThreadPriority() { ::setpriority(PRIO_PROCESS, id_t(::gettid()), 10); }

void deleteWhenEnded(QThread* thread) {
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    // The check is repeated every 10 ms through the calling thread's event loop, so nothing
    // blocks; that thread needs a running loop, and nothing else may delete the worker meanwhile.
    QTimer::singleShot(10, [thread] { deleteWhenEnded(thread); });
}

QPushButton* actionButton(const QString& name, const QString& title, std::function<void()> action, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    // No default-button role: Return in a field of the pane must not press it.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

ErrorCaption::ErrorCaption(const QString& name, std::function<QString()> error, QWidget* parent)
    : QLabel(parent), error_(std::move(error)) {
    setObjectName(name + QStringLiteral(".error"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyTextStyle(this, TextStyle::Caption, true);
    refresh();
}

void ErrorCaption::refresh() {
    const QString text = error_ ? error_() : QString();
    setText(text);
    setVisible(!text.isEmpty());
}

LiveCaption::LiveCaption(std::function<QString()> source, QWidget* parent)
    : Caption(QString(), parent), source_(std::move(source)) {
    reread();
}

void LiveCaption::paintEvent(QPaintEvent* event) {
    reread();
    Caption::paintEvent(event);
}

void LiveCaption::reread() {
    const QString text = source_();
    // Changing the text asks for another paint, and a paint comes back here; without the
    // comparison the caption would keep repainting itself.
    if (text != this->text()) setText(text);
}

}  // namespace tv
