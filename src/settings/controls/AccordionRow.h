#pragma once

#include "settings/Binding.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QAccessibleInterface;
class QLabel;
class QToolButton;

namespace tv {

enum class AccordionSelectionStyle { Radio, Checkbox };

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
    class Header;
    class Indicator;
    class IndicatorAccessible;
    class HeaderAccessible;
    static QAccessibleInterface* accessibleFactory(const QString& className, QObject* object);

    void toggle();
    void syncExpansion();
    void render();

    AccordionRowState state_;
    Binding<bool> isExpanded_;
    std::function<QWidget*()> makeDetail_;
    Header* header_;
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
