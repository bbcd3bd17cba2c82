#pragma once

#include "platform/audio/AudioCapture.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace tv::test {

// Synthetic audio: a sine tone or silence as interleaved frames of `format`.
QByteArray makeTone(const CaptureFormat& format, double frequency, double amplitude, int frames,
                    double phaseStartSeconds = 0.0);

// An audio server in memory. Each opened stream replays the buffers given for its input on a
// capture thread of its own (optionally paced and looped) until it is stopped.
class FakeAudioCapture final : public AudioCapture {
    Q_OBJECT
public:
    struct Input {
        AudioInputInfo info;
        CaptureFormat format{48000, 2, SampleFormat::Float32};
        std::vector<QByteArray> buffers;
        bool loop = false;                       // replay the buffers until stopped
        std::chrono::milliseconds pace{0};       // pause before each buffer
        QString openError;                       // non-empty: open() fails with it
        QString startError;                      // non-empty: start() fails with it
        std::chrono::milliseconds openDelay{0};  // open() takes this long
    };

    FakeAudioCapture() = default;

    // The first input is the system default.
    void setInputs(std::vector<Input> inputs);
    // Changes the inputs as the server would: the list, then inputsChanged().
    void replaceInputsAndNotify(std::vector<Input> inputs);

    std::vector<AudioInputInfo> inputDevices() override;
    std::unique_ptr<AudioCaptureStream> open(const QString& deviceId, const CaptureFormat& wanted,
                                             QString* error) override;

    // Ids of the inputs open() was asked for, in order ("" for the default).
    QStringList openRequests() const;

private:
    mutable std::mutex mutex_;
    std::vector<Input> inputs_;
    QStringList openRequests_;
};

}  // namespace tv::test
