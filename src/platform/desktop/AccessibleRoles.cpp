/*
 * Supplies accessibility interfaces for widgets that Qt would describe wrongly or could not
 * operate over the accessibility bus. The public calls store the wanted role or kind as dynamic
 * properties on the widget and install one factory with Qt. When Qt next needs an interface for
 * the widget, the factory reads those properties and builds the matching class. The properties
 * must be set before an old interface is dropped, because the factory has nothing else to go by.
 * Selection is kept in a property too, read on each state query and announced when it changes.
 */
#include "platform/desktop/AccessibleRoles.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

namespace tv {

namespace {

// These properties are the only link between the public calls and the factory, so both sides must
// use the same names.
constexpr char kRoleProperty[] = "tvAccessibleRole";
constexpr char kKindProperty[] = "tvAccessibleKind";
constexpr char kSelectedProperty[] = "tvAccessibleSelected";
// Starts at 1 because an unset property converts to 0, which must match no kind.
enum class Kind { MenuButton = 1, LabelledComboBox };

// Bus calls wait for their answer: what opens a pop-up runs once the call has returned.
void later(QWidget* widget, std::function<void(QWidget*)> action) {
    // The zero timer fires from the event loop, after the current call has returned. The widget
    // may be deleted or disabled in between, hence the guarded pointer and the second look at its
    // state.
    QTimer::singleShot(0, widget, [w = QPointer<QWidget>(widget), action = std::move(action)] {
        if (w && w->isEnabled()) action(w);
    });
}

// A widget of a given role; selectable when it was ever told its selection.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // A missing property means the widget is no selectable item, while a stored false means
        // selectable but not selected. Testing validity keeps the two apart.
        if (const QVariant selected = widget()->property(kSelectedProperty); selected.isValid()) {
            s.selectable = true;
            s.selected = selected.toBool();
        }
        return s;
    }
};

// Stands for a tool button whose press opens its menu. Both actions it offers lead to the same
// deferred showMenu(), and while the menu is visible it appears as the button's single child.
class MenuButtonAccessible : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QToolButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // Only an empty name falls back to the button's caption, so an accessible name that was
        // set wins.
        if (t == QAccessible::Name && own.isEmpty()) return button()->text();
        return own;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
    void doAction(const QString& action) override {
        // Unknown action names are ignored, which keeps this in step with actionNames().
        if (action != pressAction() && action != showMenuAction()) return;
        later(button(), [](QWidget* w) { static_cast<QToolButton*>(w)->showMenu(); });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The open menu is the button's child: Qt lists no pop-up among the application's windows.
    int childCount() const override { return openMenu() ? 1 : 0; }
    // Must agree with childCount() and indexOfChild(): all three ask openMenu(), so index 0 exists
    // exactly while the menu is visible.
    QAccessibleInterface* child(int index) const override {
        return index == 0 && openMenu() ? QAccessible::queryAccessibleInterface(openMenu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && openMenu() && child->object() == openMenu() ? 0 : -1;
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
    // Null both for a button without a menu and for a menu that is hidden, so callers need one
    // test only.
    QMenu* openMenu() const {
        QMenu* menu = button()->menu();
        return menu && menu->isVisible() ? menu : nullptr;
    }
};

// Keeps the label and the chosen entry apart: the name comes from the base class and the value
// from the current text. Its actions open the list through the same deferred path as the menu
// button.
class LabelledComboBoxAccessible : public QAccessibleWidget {
public:
    explicit LabelledComboBoxAccessible(QComboBox* comboBox) : QAccessibleWidget(comboBox, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.hasPopup = true;
        s.expandable = true;
        // Read from the list view at each query, so no flag has to be kept in step with the
        // pop-up. Expanded and collapsed are set as opposites.
        s.expanded = comboBox()->view() && comboBox()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != pressAction() && action != showMenuAction()) return;
        later(comboBox(), [](QWidget* w) { static_cast<QComboBox*>(w)->showPopup(); });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* comboBox() const { return static_cast<QComboBox*>(widget()); }
};

// Builds the interface that a widget's properties ask for. Returning null leaves the object to
// Qt's other factories and its built-in ones.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Asked once per class of the object's ancestry: answer for the most derived only, so a
    // widget left alone keeps Qt's own interface.
    if (!widget || className != QLatin1String(widget->metaObject()->className())) return nullptr;
    // An explicit role is tested first and so wins over a kind set on the same widget.
    if (const QVariant role = widget->property(kRoleProperty); role.isValid())
        return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
    // The casts guard against a kind stored on a widget of another class, which then falls through
    // to null.
    switch (Kind(widget->property(kKindProperty).toInt())) {
        case Kind::MenuButton:
            if (auto* button = qobject_cast<QToolButton*>(widget)) return new MenuButtonAccessible(button);
            break;
        case Kind::LabelledComboBox:
            if (auto* comboBox = qobject_cast<QComboBox*>(widget)) return new LabelledComboBoxAccessible(comboBox);
            break;
    }
    return nullptr;
}

void installFactory() {
    // The static initialiser runs once, so each public call can ask for the installation without
    // registering the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

// Qt keeps the first interface made for an object, and any accessible event makes one, a screen
// reader listening or not (a name or a text set): a Qt-made one is dropped for ours.
void replaceInterface(QWidget* widget) {
    // This query may itself create the interface. With the property already set and nothing
    // cached, the factory answers it and the result is kept as ours. Only an interface of another
    // class is deleted, and the following query then builds a new one.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    const bool ours = dynamic_cast<RoleAccessible*>(existing) || dynamic_cast<MenuButtonAccessible*>(existing) ||
                      dynamic_cast<LabelledComboBoxAccessible*>(existing);
    if (existing && !ours) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installFactory();
    widget->setProperty(kRoleProperty, int(role));
    replaceInterface(widget);
}

void exposeMenuButton(QToolButton* button) {
    installFactory();
    button->setProperty(kKindProperty, int(Kind::MenuButton));
    replaceInterface(button);
}

void exposeLabelledComboBox(QComboBox* comboBox) {
    installFactory();
    comboBox->setProperty(kKindProperty, int(Kind::LabelledComboBox));
    replaceInterface(comboBox);
}

void setAccessibleSelected(QWidget* widget, bool selected) {
    // The old value is read before the new one is written, and the new one is stored before the
    // announcement, so a reader that queries the state on the event sees the new selection.
    const QVariant before = widget->property(kSelectedProperty);
    widget->setProperty(kSelectedProperty, selected);
    // An unset property does not count as unselected: the first call announces even for false,
    // because the item becomes selectable with it.
    if (before.isValid() && before.toBool() == selected) return;
    // In this event a set bit means "this state changed", not "this state is now on". It is
    // therefore true for a deselection as well.
    QAccessible::State changed;
    changed.selected = true;
    announceStateChange(widget, changed);
}

void announceStateChange(QWidget* widget, QAccessible::State changed) {
    if (!QAccessible::isActive()) return;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

}  // namespace tv
