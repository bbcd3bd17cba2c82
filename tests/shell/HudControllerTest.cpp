#include "shell/HudController.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv {
namespace {

TEST(HudStateTest, PhaseLabels) {
    using P = HudState::Phase;
    const std::pair<P, QString> cases[] = {
        {P::Idle, "Listening…"},    {P::Recording, "Listening…"},     {P::Transcribing, "Transcribing…"},
        {P::Refining, "Refining…"}, {P::Translating, "Translating…"}, {P::Editing, "Editing…"},
        {P::Injecting, "Pasting…"},
    };
    for (const auto& [phase, label] : cases) EXPECT_EQ(HudState::label(phase), label);
    HudState state;
    state.setPhase(P::Injecting);
    EXPECT_EQ(state.labelText(), "Pasting…");
    state.setTranscript("hello");
    EXPECT_EQ(state.labelText(), "hello");
}

TEST(HudMetricsTest, WidthRule) {
    const std::pair<int, int> cases[] = {{0, 230},   {120, 230}, {121, 231},
                                         {539, 649}, {540, 650}, {2000, 650}};
    for (const auto& [text, panel] : cases) EXPECT_EQ(HudMetrics::panelWidth(text), panel) << text;
}

TEST(HudControllerTest, LevelSmootherRisesFastFallsSlowlyAndClamps) {
    HudController hud;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> steps[] = {
        {0.5f, 0.2f}, {0.5f, 0.32f}, {0.5f, 0.392f}, {0.0f, 0.3332f}, {2.0f, 0.3332f + (1 - 0.3332f) * 0.4f},
    };
    for (const auto& [input, smoothed] : steps) {
        hud.updateLevel(input);
        EXPECT_NEAR(hud.state().level(), smoothed, 1e-5) << input;
    }
    HudController fresh;
    fresh.updateLevel(nan);
    EXPECT_NEAR(fresh.state().level(), 0.4f, 1e-6);  // not a number counts as 1
    fresh.updateLevel(-3);
    EXPECT_NEAR(fresh.state().level(), 0.4f * 0.85f, 1e-6);  // negative counts as 0
}

TEST(HudControllerTest, TranscriptWidthFollowsTheMeasuredText) {
    HudController hud;
    EXPECT_EQ(HudController::measuredWidth({}), HudController::measuredWidth("Listening…"));
    hud.updateTranscript(QString(300, 'w'));
    EXPECT_EQ(hud.window().width(), 650);
    hud.updateTranscript({});
    EXPECT_EQ(hud.window().width(), HudController::panelWidth({}));
    EXPECT_EQ(hud.state().labelText(), "Listening…");
}

TEST(WaveformTest, BarHeights) {
    // Idle: the wave stays within 0.145 .. 0.415 of the weighted maximum, above the 3 px floor.
    for (double t = 0; t < 5; t += 0.01) {
        for (int i = 0; i < 5; ++i) {
            const double h = waveformBarHeight(i, 0, t);
            const double weight = i == 2 ? 1.0 : (i == 1 || i == 3 ? 0.8 : 0.55);
            EXPECT_GE(h, std::max(3.0, 32 * weight * 0.145) - 1e-9);
            EXPECT_LE(h, 32 * weight * 0.415 + 1e-9);
        }
    }
    EXPECT_DOUBLE_EQ(waveformBarHeight(2, 0.475f, 1.2345), 32);  // the middle bar caps
}

}  // namespace
}  // namespace tv
