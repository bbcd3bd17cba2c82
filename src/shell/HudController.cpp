/*
 * Drives the recording capsule by changing one HudState and moving the HudWindow that draws it.
 * show() resets the state and places the window, the update methods feed it while it is up, and
 * hide() starts the fade and leaves a timer to take the window down. A hide may still be pending
 * when the next show() comes, so show() cancels it first.
 */
#include "shell/HudController.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace tv {

namespace {
constexpr float kAttackFactor = 0.4f;
constexpr float kReleaseFactor = 0.15f;
}  // namespace

HudController::HudController(QObject* parent)
    : QObject(parent), window_(std::make_unique<HudWindow>(&state_)) {
    geometryAnimation_ = new QPropertyAnimation(window_.get(), "geometry", this);
    geometryAnimation_->setDuration(250);
    geometryAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setInterval(kHideDelayMs);
    // The 240 ms delay outlasts the window's 220 ms fade, so phase and text are reset out of
    // sight.
    connect(hideTimer_, &QTimer::timeout, this, [this] {
        window_->hide();
        state_.setPhase(HudState::Phase::Idle);
        state_.setTranscript({});
        state_.setLevel(0);
    });
}

HudController::~HudController() = default;

int HudController::measuredWidth(const QString& text) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    const QString measured = text.isEmpty() ? HudState::label(HudState::Phase::Recording) : text;
    // Rounded up with 4 px of slack, because the painter leaves the text exactly the panel width
    // minus 110: a 300 px text gives 304 and a panel of 414.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(measured))) + 4;
}

int HudController::panelWidth(const QString& text) { return HudMetrics::panelWidth(measuredWidth(text)); }

void HudController::show(HudState::Phase initialPhase) {
    // One pending order-out at most: hide() restarts the same timer, so stopping it here is enough.
    hideTimer_->stop();
    // A width animation still running would overwrite the geometry set below.
    geometryAnimation_->stop();
    smoothedLevel_ = 0;
    state_.setLevel(0);
    state_.setTranscript({});
    state_.setPhase(initialPhase);
    window_->positionAtBottomCenter(panelWidth({}), HudMetrics::kPanelHeight, kBottomOffset);
    window_->show();
    window_->raise();
    // One turn later, so the capsule starts from its hidden look and springs in.
    QTimer::singleShot(0, this, [this] { state_.setVisible(true); });
}

void HudController::hide() {
    state_.setVisible(false);
    hideTimer_->start();
}

void HudController::updateTranscript(const QString& text) {
    state_.setTranscript(text);
    const int width = panelWidth(text);
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window_->resize(width, HudMetrics::kPanelHeight);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect target(area.x() + (area.width() - width) / 2,
                       area.y() + area.height() - kBottomOffset - HudMetrics::kPanelHeight, width,
                       HudMetrics::kPanelHeight);
    if (!window_->isVisible()) {
        window_->setGeometry(target);
        return;
    }
    geometryAnimation_->stop();
    // No start value is set, so Qt starts from the current geometry and a text that arrives
    // mid-animation goes on without a jump.
    geometryAnimation_->setEndValue(target);
    geometryAnimation_->start();
}

void HudController::updatePhase(HudState::Phase phase) { state_.setPhase(phase); }

void HudController::updateLevel(float level) {
    float clamped = level;
    // NaN would stay in smoothedLevel_ for good once mixed in, so it is caught here and counts as
    // full level.
    if (std::isnan(level) || level >= 1) {
        clamped = 1;
    } else if (level < 0) {
        clamped = 0;
    }
    // Rises faster than it falls: from 0, two full-level calls give 0.4 and 0.64, and a silent one
    // after them drops only to 0.544.
    const float factor = smoothedLevel_ < clamped ? kAttackFactor : kReleaseFactor;
    smoothedLevel_ += (clamped - smoothedLevel_) * factor;
    state_.setLevel(smoothedLevel_);
}

}  // namespace tv
