#pragma once

#include <QToolButton>

namespace tv {

// A button that opens a menu of choices (a hot key, an app profile's LLM), drawn as the
// desktop's drop-down: the arrow at the trailing end, not a tool button's corner mark. The
// caller sets its menu and its (already cut) text.
class MenuPopUpButton : public QToolButton {
public:
    explicit MenuPopUpButton(QWidget* parent = nullptr);

    // What the style's drop-down adds around its text: frame, padding and the arrow.
    int chromeWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize frameSize() const;
};

}  // namespace tv
