/*
 * Paints a combo box whose shown entry is cut to fit, and offers the whole entry as a tool tip
 * when it is too wide. Only the painted copy is shortened, so currentText() stays whole for the
 * tip.
 */
#include "settings/controls/NativePopUpButton.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace tv {

PopUpButtonBase::PopUpButtonBase(QWidget* parent) : QComboBox(parent) {
    // The longest entry sets both hints: a row that ends in a stretch no longer squeezes the
    // pop-up to one letter.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PopUpButtonBase::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The label is drawn inside the edit field, less a small margin and the icon: a field of 100
    // with an icon of 16 leaves 100 - 2 - 20 = 78.
    int room = field.width() - 2;
    if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, room);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PopUpButtonBase::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    updateCutTip();
}

void PopUpButtonBase::updateCutTip() {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const bool cut = fontMetrics().horizontalAdvance(currentText()) > field.width() - 2;
    // The empty string removes an earlier tip once the entry fits again, after a resize or a
    // shorter pick.
    setToolTip(cut ? currentText() : QString());
}

}  // namespace tv
