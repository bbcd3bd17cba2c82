#pragma once

#include "shell/HudState.h"
#include "shell/HudWindow.h"

#include <QObject>

#include <memory>

class QPropertyAnimation;
class QTimer;

namespace tv {

// Owns the recording HUD and the level smoother. It only displays; the dictation cycle decides.
class HudController : public QObject {
    Q_OBJECT
public:
    static constexpr int kBottomOffset = 80;
    static constexpr int kHideDelayMs = 240;

    explicit HudController(QObject* parent = nullptr);
    ~HudController() override;

    void show(HudState::Phase initialPhase);
    void hide();
    void updateTranscript(const QString& text);
    void updatePhase(HudState::Phase phase);
    void updateLevel(float level);

    HudState& state() { return state_; }
    HudWindow& window() { return *window_; }
    // The panel width for a text: its measured width through HudMetrics::panelWidth.
    static int panelWidth(const QString& text);
    static int measuredWidth(const QString& text);

private:
    HudState state_;
    std::unique_ptr<HudWindow> window_;
    QTimer* hideTimer_ = nullptr;
    QPropertyAnimation* geometryAnimation_ = nullptr;
    float smoothedLevel_ = 0;
};

}  // namespace tv
