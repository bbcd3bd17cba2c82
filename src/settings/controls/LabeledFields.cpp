/*
 * Builds form rows whose line edit and string binding follow each other. boundLineEdit() holds the
 * shared wiring: an edit goes from the field to the binding, and a change of the binding comes
 * back with the field's signals blocked, so it is not written again. The secure row hooks into
 * both directions to update its error caption, and it also tells the binding when an edit has
 * ended.
 */
#include "settings/controls/LabeledFields.h"

#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

namespace tv {

namespace {

// The label and the trailing part of a labelled row; the spacer shrinks first.
QHBoxLayout* labelledRow(QWidget* row, const QString& label) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    text->setTextFormat(Qt::PlainText);
    text->setMinimumWidth(0);
    // With its hint ignored and no minimum, a long label is cut instead of pushing the field out
    // of the row; the stretch gives it whatever room the field leaves.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(text, 1);
    return layout;
}

QLineEdit* boundLineEdit(QWidget* row, const QString& name, const QString& label, const QString& placeholder,
                         const Binding<QString>& text, std::function<void()> written) {
    auto* field = new QLineEdit(row);
    field->setObjectName(name + QStringLiteral(".field"));
    field->setAccessibleName(label);
    field->setPlaceholderText(placeholder);
    // Filled before textChanged is connected, so building the row writes nothing.
    field->setText(text.value());
    // Every change but the binding's own (made with signals blocked): typing, and the edits that
    // come through the accessibility bus, which Qt makes with setText.
    QObject::connect(field, &QLineEdit::textChanged, row, [text, written](const QString& value) {
        text.write(value);
        if (written) written();
    });
    text.follow(row, [field, text, written] {
        const QString value = text.value();
        // setText() moves the cursor to the end and drops the undo history, so an echo of the
        // user's own typing must not reach it: typing b into "ac" would otherwise throw the cursor
        // behind the c.
        if (field->text() != value) {
            const QSignalBlocker block(field);
            field->setText(value);
        }
        // Runs even when the text is the same, since the binding's error may have changed alone.
        if (written) written();
    });
    return field;
}

}  // namespace

LabeledTextField::LabeledTextField(const QString& name, const QString& label, const QString& placeholder,
                                   Binding<QString> text, int width, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    QHBoxLayout* layout = labelledRow(this, label);
    setLayout(layout);
    field_ = boundLineEdit(this, name, label, placeholder, text, {});
    field_->setFixedWidth(width);
    layout->addWidget(field_);
}

LabeledSecureField::LabeledSecureField(const QString& name, const QString& label, const QString& placeholder,
                                       Binding<QString> text, int width, QWidget* parent)
    : QWidget(parent), text_(std::move(text)) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QHBoxLayout* row = labelledRow(this, label);
    column->addLayout(row);

    auto* group = new QWidget(this);
    group->setFixedWidth(width);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(4);
    // The callback uses error_, which is created further down, so nothing in between may change
    // the field's text. The connections keep the row as their context when the field moves into
    // the group.
    field_ = boundLineEdit(this, name, label, placeholder, text_, [this] { showError(); });
    field_->setParent(group);
    // Return and focus-out end the edit: what is still waiting for a pause is stored now.
    connect(field_, &QLineEdit::editingFinished, this, [this] { text_.finish(); });
    groupLayout->addWidget(field_, 1);
    reveal_ = new QToolButton(group);
    reveal_->setObjectName(name + QStringLiteral(".reveal"));
    reveal_->setAutoRaise(true);
    // Reached by Tab but not by click: pressing the eye with the mouse leaves the focus in the
    // field and so does not end the edit.
    reveal_->setFocusPolicy(Qt::TabFocus);
    connect(reveal_, &QToolButton::clicked, this, [this] { setRevealed(!revealed_); });
    groupLayout->addWidget(reveal_);
    row->addWidget(group);

    error_ = new Caption(QString(), this);
    error_->setObjectName(name + QStringLiteral(".error"));
    column->addWidget(error_);

    setRevealed(false);
    showError();
}

// Only the display changes: the text stays and nothing is written. Icon, tool tip and accessible
// name give what a click will do, so a masked field offers "Show".
void LabeledSecureField::setRevealed(bool revealed) {
    revealed_ = revealed;
    field_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    const QString action = revealed ? QStringLiteral("Hide") : QStringLiteral("Show");
    reveal_->setIcon(symbolIcon(revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                secondaryColor(palette())));
    reveal_->setToolTip(action);
    reveal_->setAccessibleName(action);
}

// An empty error hides the caption, and the column then gives it no room.
void LabeledSecureField::showError() {
    const QString error = text_.error();
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
}

}  // namespace tv
