#pragma once

#include "settings/Binding.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;

namespace tv {

// The open rows of a list pane: view state only, never stored, empty whenever the pane is made.
class ExpansionSet : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool contains(const QString& key) const { return keys_.contains(key); }
    void insert(const QString& key);
    void remove(const QString& key);
    // Reads whether the key is open; true inserts it, false removes it.
    Binding<bool> binding(const QString& key);

signals:
    void changed();

private:
    QSet<QString> keys_;
};

// A multi-line editor bound to a text: every edit is written, a change from outside replaces the
// text only when it differs (so typing keeps its cursor), and Tab moves the focus on.
class BoundTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    BoundTextEditor(const QString& name, const QString& accessibleName, Binding<QString> text,
                    QWidget* parent = nullptr);
    void refresh();

private:
    Binding<QString> text_;
};

// Keeps one row per key in `layout`, in the keys' order (a key listed twice has one row, at its
// first place): `update` redraws a kept row, `make` builds a new one. A row whose key is gone is
// hidden at once and deleted on return to the event loop, since its own delete button may be the
// caller. Returns whether rows came, went or moved.
template <class Key, class Row, class Make, class Update>
bool syncRows(QVBoxLayout* layout, QHash<Key, Row*>& rows, QList<Key>& order, const QList<Key>& keys,
              Make make, Update update) {
    QHash<Key, Row*> kept;
    QList<Key> placed;
    bool changed = false;
    for (const Key& key : keys) {
        if (kept.contains(key)) continue;
        Row* row = rows.take(key);
        if (row) {
            update(row, key);
        } else {
            row = make(key);
            changed = true;
        }
        kept.insert(key, row);
        placed.append(key);
    }
    for (Row* gone : std::as_const(rows)) {
        gone->hide();
        layout->removeWidget(gone);
        gone->deleteLater();
        changed = true;
    }
    rows = kept;
    if (placed != order) changed = true;
    if (!changed) return false;
    order = placed;
    for (int i = 0; i < placed.size(); ++i) layout->insertWidget(i, kept.value(placed.at(i)));
    return true;
}

// The pane's "Add …" button with the plus symbol; never a default button.
QPushButton* addButton(const QString& name, const QString& title, std::function<void()> action);

// Chains the focusable widgets under `root` in the order they sit in the widget tree, which is
// reading order as the panes build it. Rows opened or added later join the chain at the end
// otherwise.
void applyReadingTabOrder(QWidget* root);

}  // namespace tv
