/*
 * Dresses a tool button as a non-editable combo box. Measuring and painting start from the same
 * comboOption(), so the room that chromeWidth() reports belongs to the frame that paintEvent()
 * draws.
 */
#include "settings/controls/MenuPopUpButton.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace tv {

namespace {

QStyleOptionComboBox comboOption(const QWidget* widget) {
    QStyleOptionComboBox option;
    option.initFrom(widget);
    option.editable = false;
    option.frame = true;
    option.subControls = QStyle::SC_All;
    return option;
}

}  // namespace

MenuPopUpButton::MenuPopUpButton(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::StrongFocus);
}

QSize MenuPopUpButton::frameSize() const {
    const QStyleOptionComboBox option = comboOption(this);
    // Asked for contents of no width, the style returns just its own additions; the font height
    // still sets the row's height.
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(0, fontMetrics().height()), this);
}

// Four spare pixels keep the text off the edge: a frame of 40 gives 44.
int MenuPopUpButton::chromeWidth() const { return frameSize().width() + 4; }

QSize MenuPopUpButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + chromeWidth(), frameSize().height()};
}

void MenuPopUpButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option = comboOption(this);
    option.currentText = text();
    if (isDown()) option.state |= QStyle::State_Sunken | QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace tv
