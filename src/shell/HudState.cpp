/*
 * Holds what the capsule shows and computes its waveform. The setters signal changed() even when
 * the value is the same, so listeners that do costly work have to compare for themselves.
 */
#include "shell/HudState.h"

#include <array>
#include <cmath>

namespace tv {

QString HudState::label(Phase phase) {
    switch (phase) {
        case Phase::Idle:
        case Phase::Recording:
            return QStringLiteral("Listening…");
        case Phase::Transcribing:
            return QStringLiteral("Transcribing…");
        case Phase::Refining:
            return QStringLiteral("Refining…");
        case Phase::Translating:
            return QStringLiteral("Translating…");
        case Phase::Editing:
            return QStringLiteral("Editing…");
        case Phase::Injecting:
            return QStringLiteral("Pasting…");
    }
    return {};
}

void HudState::setLevel(float level) {
    level_ = level;
    emit changed();
}

void HudState::setTranscript(const QString& text) {
    transcript_ = text;
    emit changed();
}

void HudState::setPhase(Phase phase) {
    phase_ = phase;
    emit changed();
}

void HudState::setVisible(bool visible) {
    isVisible_ = visible;
    emit visibilityChanged(visible);
    emit changed();
}

double waveformBarHeight(int index, float level, double seconds) {
    // The at() below throws for an index outside 0..4.
    static constexpr std::array<double, 5> kWeights{0.55, 0.8, 1.0, 0.8, 0.55};
    constexpr double kMin = 3, kMax = 32;
    const double a = 0.45 * index;
    const double s1 = std::sin(a + 2.6 * seconds);
    const double s2 = std::sin(1.3 * a + 4.1 * seconds);
    const double idle = (0.55 * s1 + 0.2 * s2) * 0.18 + 0.28;
    // At level 0 the idle term stays between 0.145 and 0.415, so the middle bar moves between
    // about 4.6 and 13.3 px, while the outer bars would dip to 2.6 and are held at 3. From level
    // 0.475 the middle bar stays at 32.
    const double h = kMax * kWeights.at(static_cast<size_t>(index)) * (1.8 * level + idle);
    return std::max(std::min(h, kMax), kMin);
}

}  // namespace tv
