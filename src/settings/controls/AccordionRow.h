#pragma once

#include "settings/Binding.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QAccessibleInterface;
class QLabel;
class QToolButton;

namespace tv {

enum class AccordionSelectionStyle { Radio, Checkbox };

// The header of a row that opens: a click on it outside its buttons, or Space or Return while it
// has the focus, calls `toggle`. To a screen reader it is a button named by its accessible name
// and described by its description, expandable, expanded or collapsed as its row last said, with
// Expand or Collapse beside Press; its labels and chevron are in its name and description, so only
// its shown buttons are its children.
class AccordionHeader : public QWidget {
public:
    AccordionHeader(std::function<void()> toggle, QWidget* parent);

    bool isOpen() const { return open_; }
    // The row opened or closed; a listening screen reader is told of a change.
    void setOpen(bool open);
    // The toggle may delete the header and its row.
    void toggle() { toggle_(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> toggle_;
    bool open_ = false;
};

// What the row shows; the caller owns all of it and calls setState() when it changes.
struct AccordionRowState {
    QString title;
    QString subtitle;  // empty: none
    bool isActive = false;
    AccordionSelectionStyle selectionStyle = AccordionSelectionStyle::Radio;
    bool isSelectionEnabled = true;
    std::optional<QString> selectionHelp;  // the indicator's tooltip instead of "Active" / "Set as active"
    std::function<void()> onActivate;
    std::function<void()> onDelete;  // unset: no delete button
};

// An expandable list entry: indicator (the style's own radio button or check box, checked while
// active), title and subtitle, optional delete button and a chevron in a header that toggles the
// binding on a click outside its buttons (and on Space or Return when it has focus). The detail is
// made by `detail` while expanded and destroyed on collapse, so its own state starts afresh.
// Object names: the row <name>, and <name>.header, <name>.indicator, <name>.title,
// <name>.subtitle, <name>.delete, <name>.chevron, <name>.expanded (the divider and the detail,
// which keeps its caller's name). To a screen reader the header is a button named by the title,
// expandable, with Expand / Collapse actions; the indicator and delete button name the row.
class AccordionRow : public QFrame {
    Q_OBJECT
public:
    AccordionRow(const QString& name, AccordionRowState state, Binding<bool> isExpanded,
                 std::function<QWidget*()> detail, QWidget* parent = nullptr);

    void setState(AccordionRowState state);
    const AccordionRowState& state() const { return state_; }
    // The detail widget while expanded, else null.
    QWidget* detail() const;

    // The indicator's colour: the accent while active (enabled or not), else the secondary
    // colour, faded while the selection is disabled.
    QColor indicatorColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Indicator;
    class IndicatorAccessible;
    static QAccessibleInterface* accessibleFactory(const QString& className, QObject* object);

    void toggle();
    void syncExpansion();
    void render();

    AccordionRowState state_;
    Binding<bool> isExpanded_;
    std::function<QWidget*()> makeDetail_;
    AccordionHeader* header_;
    Indicator* indicator_;
    QLabel* title_;
    QLabel* subtitle_;
    QToolButton* delete_;
    QLabel* chevron_;
    QPointer<QWidget> expanded_;  // the divider and the detail's frame
    QPointer<QWidget> detail_;
    QPointer<QFrame> divider_;
};

}  // namespace tv
