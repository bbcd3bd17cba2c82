/*
 * Supplies what panes with lists of rows share: a set of open rows, a text editor tied to a
 * binding, an add button and a Tab order that follows the widget tree. Both the set and the editor
 * stay silent when nothing really changes, which keeps bindings from answering each other without
 * end.
 */
#include "settings/panes/ListPaneSupport.h"

#include "settings/panes/PaneControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <utility>

namespace tv {

void ExpansionSet::insert(const QString& key) {
    if (keys_.contains(key)) return;
    keys_.insert(key);
    emit changed();
}

// QSet::remove() reports whether the key was there, so closing a closed row emits nothing.
void ExpansionSet::remove(const QString& key) {
    if (keys_.remove(key)) emit changed();
}

Binding<bool> ExpansionSet::binding(const QString& key) {
    Binding<bool> b;
    b.get = [this, key] { return contains(key); };
    b.set = [this, key](const bool& open) { open ? insert(key) : remove(key); };
    // The signal carries no key: a change to one row wakes every bound row, and each reads its own
    // key again.
    b.observe = [this](QObject* context, std::function<void()> fn) {
        return QObject::connect(this, &ExpansionSet::changed, context, std::move(fn));
    };
    return b;
}

BoundTextEditor::BoundTextEditor(const QString& name, const QString& accessibleName, Binding<QString> text,
                                 QWidget* parent)
    : QPlainTextEdit(parent), text_(std::move(text)) {
    setObjectName(name);
    setAccessibleName(accessibleName);
    setTabChangesFocus(true);
    setPlainText(text_.value());
    // The document also announces changes that leave the text as it was.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = toPlainText();
        if (text != text_.value()) text_.write(text);
    });
    text_.follow(this, [this] { refresh(); });
}

void BoundTextEditor::refresh() {
    const QString value = text_.value();
    if (toPlainText() == value) return;
    // Keeps setPlainText() from setting off the textChanged handler, which is there to write edits
    // made in the editor.
    const QSignalBlocker block(this);
    setPlainText(value);
}

QPushButton* addButton(const QString& name, const QString& title, std::function<void()> action) {
    QPushButton* button = actionButton(name, title, std::move(action));
    button->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    return button;
}

namespace {

void collectFocusable(QWidget* widget, QList<QWidget*>& out) {
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        // A widget that hands its focus to another (a spin box's line edit) is not a stop.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) out.append(w);
        collectFocusable(w, out);
    }
}

}  // namespace

// Covers only the widgets present now; rows added later need another call.
void applyReadingTabOrder(QWidget* root) {
    QList<QWidget*> chain;
    collectFocusable(root, chain);
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

}  // namespace tv
