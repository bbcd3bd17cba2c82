#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/whisper/WhisperEngine.h"

#include <memory>

namespace tv {

class AudioConverter;

// The live transcriber's microphone: one input of the audio server (empty id: the system
// default), converted to 16 kHz mono float on the capture thread.
class CaptureAudioSource final : public WhisperAudioSource {
public:
    explicit CaptureAudioSource(std::shared_ptr<AudioCapture> capture, QString deviceId = {});
    ~CaptureAudioSource() override;

    bool start(SampleBuffer& into, QString* error) override;
    void stop() override;

private:
    std::shared_ptr<AudioCapture> capture_;
    QString deviceId_;
    std::unique_ptr<AudioCaptureStream> stream_;
    std::unique_ptr<AudioConverter> converter_;
    std::vector<float> converted_;  // capture thread only
};

}  // namespace tv
