#pragma once

#include "shell/HudState.h"

#include <QPointer>
#include <QWidget>

class QTimer;
class QVariantAnimation;

namespace tv {

// The floating capsule: a frameless, always-on-top tool window that never takes focus and lets
// every click through. Translucent when a compositor runs; an opaque rounded panel otherwise.
class HudWindow : public QWidget {
    Q_OBJECT
public:
    explicit HudWindow(HudState* state);

    // Immediately, without animation: centred, `bottomOffset` px above the bottom of the primary
    // screen's available area. Nothing without a screen.
    void positionAtBottomCenter(int width, int height, int bottomOffset);
    bool isTranslucent() const { return translucent_; }
    // 0 hidden look (scaled 0.85, transparent) .. 1 shown.
    double appearance() const { return appearance_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animateVisibility(bool visible);

    QPointer<HudState> state_;
    bool translucent_ = false;
    double appearance_ = 0;
    QTimer* frameTimer_ = nullptr;
    QVariantAnimation* appearAnimation_ = nullptr;
};

}  // namespace tv
