#pragma once

#include "settings/Binding.h"
#include "settings/controls/PaneLayout.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

class QSpinBox;

#include <functional>
#include <initializer_list>

class QProgressBar;
class QThread;
class QPushButton;

namespace tv {

// A two-state switch bound to a flag: it writes on the user's clicks only and follows changes
// from outside without writing. Its object name is the bound property's.
class BoundToggle : public QCheckBox {
    Q_OBJECT
public:
    BoundToggle(const QString& name, const QString& label, Binding<bool> value, QWidget* parent = nullptr);

private:
    Binding<bool> value_;
};

// The widgets in a row, `spacing` apart, vertically centred unless told; a nullptr entry is the
// flexible space (at the end when there is none).
QWidget* paneRow(std::initializer_list<QWidget*> widgets, int spacing, Qt::Alignment alignment = Qt::AlignVCenter);

// A progress bar taking the row's width with its Cancel button after it; hidden until shown.
QWidget* barRow(QProgressBar* bar, QPushButton* cancel);

// For a pane's long work on a thread of its own (a copy, an export): the calling thread yields
// to the GUI thread, which shares the process's share of the machine with it, for the rest of
// its life (an unprivileged thread cannot take the priority back).
void lowerThreadPriority();
// Deletes `thread` once it has wholly ended. Its finished() comes before its last steps, and
// deleting it then would wait on the calling thread for a thread of low priority.
void deleteWhenEnded(QThread* thread);

// A push button that calls `action` when it is set at the time of the click; unset, it does
// nothing.
QPushButton* actionButton(const QString& name, const QString& title, std::function<void()> action,
                          QWidget* parent = nullptr);

// A labelled stepper over an integer that moves in `step`s between `low` and `high`; the number
// is not typed (a typed one could fall between the steps). Showing it writes nothing, also when
// the stored value lies outside the range. Object names <name>, <name>.label, <name>.stepper.
class BoundStepper : public QWidget {
    Q_OBJECT
public:
    BoundStepper(const QString& name, const QString& accessibleName, int low, int high, int step,
                 std::function<QString(int)> label, Binding<int> value, QWidget* parent = nullptr);

private:
    void display(int value);

    std::function<QString(int)> label_;
    Binding<int> value_;
    QLabel* text_;
    QSpinBox* spin_;
};

// A caption that shows a binding's refusal below its control and hides while there is none
// (<name>.error).
class ErrorCaption : public QLabel {
    Q_OBJECT
public:
    ErrorCaption(const QString& name, std::function<QString()> error, QWidget* parent = nullptr);
    void refresh();

private:
    std::function<QString()> error_;
};

// A caption whose text is asked for at every paint, for what can change without a signal (the
// login item's state, the data folder another writer moved).
class LiveCaption : public Caption {
    Q_OBJECT
public:
    explicit LiveCaption(std::function<QString()> source, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reread();
    std::function<QString()> source_;
};

}  // namespace tv
