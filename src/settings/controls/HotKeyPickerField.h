#pragma once

#include "settings/Binding.h"
#include "shell/HotKeyBinding.h"

#include <QWidget>

#include <functional>

class QMenu;
class QToolButton;

namespace tv {

// The "Hotkey" row: a menu button labelled with the bound key (elided at the tail, at least 160
// wide) whose menu holds the nine presets, a separator and "Custom…" or
// "Edit Custom… (<chord>)". A preset is written even when it is already bound; the custom
// entry only calls `onRequestRecorder`. Object names: the row <name>, the button <name>.menu,
// the entries "preset:<raw value>" and "custom".
class HotKeyPickerField : public QWidget {
    Q_OBJECT
public:
    HotKeyPickerField(const QString& name, Binding<HotKeyBinding> binding, std::function<void()> onRequestRecorder,
                      QWidget* parent = nullptr);
    QToolButton* button() const;
    QMenu* menu() const { return menu_; }
    // The full label the button shows (elided when narrow).
    QString label() const;

private:
    class LabelButton;

    void rebuildMenu();
    void refresh();

    Binding<HotKeyBinding> binding_;
    std::function<void()> onRequestRecorder_;
    LabelButton* button_;
    QMenu* menu_;
};

}  // namespace tv
