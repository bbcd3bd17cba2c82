#pragma once

#include "settings/Binding.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tv {

// A label at the leading edge and a one-line field of exactly `width` at the trailing edge.
// Every keystroke is written through the binding; a change from outside replaces the text only
// when it differs. Object names: the row <name>, its field <name>.field.
class LabeledTextField : public QWidget {
    Q_OBJECT
public:
    LabeledTextField(const QString& name, const QString& label, const QString& placeholder,
                     Binding<QString> text, int width, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

private:
    QLineEdit* field_;
};

// The same row for a secret: the field masks its text (its accessible role is "password text"
// and it exposes none) until the eye button <name>.reveal shows it; the row always starts
// hidden. `width` covers the field and the button. A refused write shows its reason in the
// caption <name>.error below the row.
class LabeledSecureField : public QWidget {
    Q_OBJECT
public:
    LabeledSecureField(const QString& name, const QString& label, const QString& placeholder,
                       Binding<QString> text, int width, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    bool isRevealed() const { return revealed_; }

private:
    void setRevealed(bool revealed);
    void showError();

    Binding<QString> text_;
    QLineEdit* field_;
    QToolButton* reveal_;
    QLabel* error_;
    bool revealed_ = false;
};

}  // namespace tv
