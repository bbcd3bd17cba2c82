// The microphone as onboarding sees it on Linux: there is no per-application grant, so the
// question is whether the audio server answers and offers an input.
#include "shell/OnboardingWindowModel.h"

#include "base/QueuedCall.h"
#include "platform/audio/AudioCapture.h"

#include <memory>

namespace tv {

OnboardingServices onboardingSystemServices(std::shared_ptr<AudioCapture> capture) {
    if (!capture) capture = systemAudioCapture();
    OnboardingServices services;
    // From the capture's own connection to the server: asking costs no round trip.
    services.microphoneStatus = [capture] {
        const auto inputs = capture->serverInputCount();
        if (!inputs) return PermissionStatus::Unknown;
        return *inputs > 0 ? PermissionStatus::Granted : PermissionStatus::Denied;
    };
    services.requestMicrophone = [capture](std::function<void()> answered) {
        // Opening and starting the default input is what a sandbox's permission prompt waits on;
        // off the GUI thread, since a server that hangs makes it wait (within the capture's bounds).
        runOnPool([weak = std::weak_ptr(capture), answered = std::move(answered)] {
            if (const auto capture = weak.lock()) {
                QString error;
                CaptureFormat wanted{16000, 1, SampleFormat::Float32};
                if (auto stream = capture->open(QString(), wanted, &error)) {
                    if (stream->start([](const char*, qsizetype) {}, &error)) stream->stop();
                }
            }
            answered();
        });
    };
    return services;
}

}  // namespace tv
