/*
 * Shows the bound hot key on a menu button and lets the user swap it for a preset or ask for the
 * recorder. The shown key comes from the binding alone: refresh() copies its display name to the
 * button, and rebuildMenu() reads it again for the custom entry each time the menu is about to
 * open. A preset entry writes the binding and then refreshes. The custom entry only calls out, so
 * the label moves only once the binding does.
 */
#include "settings/controls/HotKeyPickerField.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/controls/MenuPopUpButton.h"
#include "settings/controls/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>

namespace tv {

namespace {
constexpr int kMinLabelWidth = 160;
}

// Sized for its whole text, never under 160; shows the text elided at the tail when narrower.
class HotKeyPickerField::LabelButton : public MenuPopUpButton {
public:
    using MenuPopUpButton::MenuPopUpButton;

    void setFullText(const QString& text) {
        full_ = text;
        // Named by its label like every control; the chosen key is its description.
        setAccessibleDescription(text);
        // The hint depends on the full text, so the layout is told first; elide() then covers the
        // case where the width stays the same and no resize event follows.
        updateGeometry();
        elide();
    }
    const QString& fullText() const { return full_; }

    QSize sizeHint() const override {
        // Measured from full_, not from text(): a cut text would shrink the hint, and the button
        // could not grow back. With a chrome of 30, a text of 100 gives 160 and a text of 200
        // gives 230.
        return {std::max(kMinLabelWidth, fontMetrics().horizontalAdvance(full_) + chromeWidth()),
                MenuPopUpButton::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {kMinLabelWidth, MenuPopUpButton::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        MenuPopUpButton::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width() - chromeWidth()))); }

    QString full_;
};

HotKeyPickerField::HotKeyPickerField(const QString& name, Binding<HotKeyBinding> binding,
                                     std::function<void()> onRequestRecorder, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), onRequestRecorder_(std::move(onRequestRecorder)) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* text = new QLabel(QStringLiteral("Hotkey"), this);
    row->addWidget(text);
    row->addStretch(1);

    button_ = new LabelButton(this);
    button_->setObjectName(name + QStringLiteral(".menu"));
    // The hint is the upper limit: spare room goes to the stretch, and a tight row may squeeze the
    // button down to minimumSizeHint().
    button_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    button_->setAccessibleName(QStringLiteral("Hotkey"));
    exposeMenuButton(button_);
    text->setBuddy(button_);
    menu_ = new QMenu(button_);
    button_->setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    row->addWidget(button_);

    binding_.follow(this, [this] { refresh(); });
    refresh();
    // Later rebuilds happen only as the menu opens: an entry's own write must not delete it.
    rebuildMenu();
}

QString HotKeyPickerField::label() const { return button_->fullText(); }
QToolButton* HotKeyPickerField::button() const { return button_; }

void HotKeyPickerField::refresh() {
    button_->setFullText(binding_.value().displayName());
}

void HotKeyPickerField::rebuildMenu() {
    menu_->clear();
    for (const HotKeyPreset preset : EnumCases<HotKeyPreset>::all) {
        QAction* action = menu_->addAction(displayName(preset));
        action->setObjectName(QStringLiteral("preset:") + rawValue(preset));
        connect(action, &QAction::triggered, this, [this, preset] {
            // The write may run code that deletes this field, so the guard is checked before a
            // member is touched again.
            const QPointer<HotKeyPickerField> self(this);
            binding_.write(HotKeyBinding::preset(preset));
            if (self) refresh();
        });
    }
    menu_->addSeparator();
    const HotKeyBinding current = binding_.value();
    const QColor iconColor = palette().color(QPalette::WindowText);
    // Read as the menu opens, so the entry offers an edit exactly when the binding holds a custom
    // chord at that moment.
    QAction* custom = current.customChord()
                          ? menu_->addAction(symbolIcon(QStringLiteral("pencil"), iconColor),
                                             QStringLiteral("Edit Custom… (") + current.displayName() + u')')
                          : menu_->addAction(symbolIcon(QStringLiteral("keyboard"), iconColor),
                                             QStringLiteral("Custom…"));
    custom->setObjectName(QStringLiteral("custom"));
    connect(custom, &QAction::triggered, this, [this] {
        if (onRequestRecorder_) onRequestRecorder_();
    });
}

}  // namespace tv
