// The microphone as onboarding sees it on Linux: there is no per-application grant, so the
// question is whether the audio server answers and offers an input.
#include "shell/OnboardingWindowModel.h"

#include "platform/audio/AudioCapture.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <QDeadlineTimer>
#include <QTimer>

#include <memory>

namespace tv {
namespace {

constexpr int kServerTimeoutMs = 1000;

// Runs the loop until `done` or the deadline; false on the deadline.
template <typename Done>
bool iterateUntil(pa_mainloop* loop, const QDeadlineTimer& deadline, Done done) {
    while (!done()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

// The number of capture sources (monitors of outputs do not count); none when the server does
// not answer in time.
std::optional<int> audioServerInputCount() {
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), &pa_mainloop_free);
    if (!loop) return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop.get()), "Talvaron");
    if (!context) return std::nullopt;
    std::unique_ptr<pa_context, void (*)(pa_context*)> guard(context, [](pa_context* c) {
        pa_context_disconnect(c);
        pa_context_unref(c);
    });
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

    const QDeadlineTimer deadline(kServerTimeoutMs);
    const bool settled = iterateUntil(loop.get(), deadline, [context] {
        const pa_context_state_t s = pa_context_get_state(context);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) return std::nullopt;

    struct Listing {
        int inputs = 0;
        bool done = false;
    } listing;
    pa_operation* op = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* l = static_cast<Listing*>(user);
            if (eol != 0) {
                l->done = true;
                return;
            }
            if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++l->inputs;
        },
        &listing);
    if (!op) return std::nullopt;
    const bool listed = iterateUntil(loop.get(), deadline, [&listing] { return listing.done; });
    pa_operation_unref(op);
    if (!listed) return std::nullopt;
    return listing.inputs;
}

}  // namespace

OnboardingServices onboardingSystemServices(std::shared_ptr<AudioCapture> capture) {
    if (!capture) capture = systemAudioCapture();
    OnboardingServices services;
    services.microphoneStatus = [] {
        const auto inputs = audioServerInputCount();
        if (!inputs) return PermissionStatus::Unknown;
        return *inputs > 0 ? PermissionStatus::Granted : PermissionStatus::Denied;
    };
    services.requestMicrophone = [capture](std::function<void()> answered) {
        // Opening and starting the default input is what a sandbox's permission prompt waits on.
        QString error;
        CaptureFormat wanted{16000, 1, SampleFormat::Float32};
        if (auto stream = capture->open(QString(), wanted, &error)) {
            if (stream->start([](const char*, qsizetype) {}, &error)) stream->stop();
        }
        answered();
    };
    return services;
}

}  // namespace tv
