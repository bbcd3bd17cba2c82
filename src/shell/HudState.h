#pragma once

#include <QObject>
#include <QString>

#include <algorithm>

namespace tv {

// The capsule's model; every change redraws it.
class HudState : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Recording, Transcribing, Refining, Translating, Editing, Injecting };

    static QString label(Phase phase);

    float level() const { return level_; }
    QString transcript() const { return transcript_; }
    Phase phase() const { return phase_; }
    bool isVisible() const { return isVisible_; }
    // The transcript, or the phase's label when there is none.
    QString labelText() const { return transcript_.isEmpty() ? label(phase_) : transcript_; }

    void setLevel(float level);
    void setTranscript(const QString& text);
    void setPhase(Phase phase);
    void setVisible(bool visible);

signals:
    void changed();
    void visibilityChanged(bool visible);

private:
    float level_ = 0;
    QString transcript_;
    Phase phase_ = Phase::Idle;
    bool isVisible_ = false;
};

namespace HudMetrics {
inline constexpr int kPanelHeight = 64;
// 110 = waveform 44 + gap 14, inner margins 2 x 18, outer margins 2 x 8.
inline int panelWidth(int textWidth) { return textWidth < 540 ? std::max(textWidth, 120) + 110 : 650; }
}  // namespace HudMetrics

// Height of bar `index` (0..4) for a smoothed level at a time in seconds since 2001-01-01 UTC:
// a gentle travelling wave that the level lifts, between 3 and 32 px.
double waveformBarHeight(int index, float level, double seconds);

}  // namespace tv
