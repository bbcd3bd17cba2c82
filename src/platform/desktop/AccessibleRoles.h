#pragma once

#include <QAccessible>

class QComboBox;
class QToolButton;
class QWidget;

namespace tv {

// Qt's bridge reports a plain widget as a filler and a QFrame as a frame, the role screen readers
// keep for windows. This gives `widget` the role of what it is (a window, a heading, a group),
// named by its accessible name, or a window by its title. Call these before the widget is shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// A button whose menu opens from the accessibility bus (Press or ShowMenu), marked as having a
// pop-up: Qt's own opens nothing for an instant pop-up, and would block the bus call while open.
void exposeMenuButton(QToolButton* button);

// A drop-down named by its accessible name (its label) with the shown entry as its value: on
// Linux Qt names it by the entry, so every drop-down would read as its current value.
void exposeLabelledComboBox(QComboBox* comboBox);

// A selectable item (a search result): its selected state as the screen reader reads it, and the
// change announced. Give it its role with setAccessibleRole first.
void setAccessibleSelected(QWidget* widget, bool selected);

// Sends the screen reader the state change of `widget`'s accessible, when one is listening.
void announceStateChange(QWidget* widget, QAccessible::State changed);

}  // namespace tv
