#pragma once

#include "platform/desktop/AccessibleRoles.h"
#include "settings/Binding.h"

#include <QComboBox>
#include <QList>
#include <QSignalBlocker>
#include <QStringList>

#include <utility>

namespace tv {

// What every pop-up shares, whatever its values: as wide as its longest entry wherever the row
// has the room; where a caller fixes it narrower, the shown entry is cut with an ellipsis and
// is the tool tip.
class PopUpButtonBase : public QComboBox {
public:
    explicit PopUpButtonBase(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Call after the entries or the shown one changed.
    void updateCutTip();
};

// A single-choice pop-up over a list of (value, title) pairs. The menu is rebuilt only when the
// titles change, so an open menu is not disturbed by a refresh with the same titles; the shown
// entry follows the binding without writing it; only a pick writes, and re-picking the shown
// entry writes again. A value that matches no entry leaves the shown entry as it was.
template <class Value>
class NativePopUpButton : public PopUpButtonBase {
public:
    struct Item {
        Value value;
        QString title;
    };

    // `label` is the accessible name: the text that labels the pop-up in its pane.
    NativePopUpButton(const QString& name, const QString& label, Binding<Value> selection, QWidget* parent = nullptr)
        : PopUpButtonBase(parent), selection_(std::move(selection)) {
        setObjectName(name);
        setAccessibleName(label);
        exposeLabelledComboBox(this);
        QObject::connect(this, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < items_.size()) selection_.write(items_.at(index).value);
            updateCutTip();
        });
        selection_.follow(this, [this] { refresh(); });
        refresh();
    }

    // The entries in menu order; the caller calls this again whenever they may have changed.
    void setItems(QList<Item> items) {
        items_ = std::move(items);
        refresh();
    }
    const QList<Item>& items() const { return items_; }

    void refresh() {
        QStringList titles;
        for (const Item& item : items_) titles << item.title;
        const QSignalBlocker block(this);
        if (titles != titles_) {
            clear();
            addItems(titles);
            titles_ = titles;
        }
        const Value current = selection_.value();
        for (int i = 0; i < items_.size(); ++i) {
            if (items_.at(i).value == current) {
                if (currentIndex() != i) setCurrentIndex(i);
                break;
            }
        }
        setEnabled(!items_.isEmpty());
        updateCutTip();
    }

private:
    Binding<Value> selection_;
    QList<Item> items_;
    QStringList titles_;
};

}  // namespace tv
