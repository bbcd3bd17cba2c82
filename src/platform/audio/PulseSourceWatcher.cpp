#include "platform/audio/PulseSourceWatcher.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QMetaObject>

namespace tv {
namespace {

void onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata) {
    auto* watcher = static_cast<PulseSourceWatcher*>(userdata);
    QMetaObject::invokeMethod(watcher, &PulseSourceWatcher::sourcesChanged, Qt::QueuedConnection);
}

}  // namespace

PulseSourceWatcher::PulseSourceWatcher(QObject* parent) : QObject(parent) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvaron device watch");
    if (!context) return;
    pa_context_set_state_callback(context, onContextState, loop_);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context);
        return;
    }

    pa_threaded_mainloop_lock(loop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_wait(loop_);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(context, onEvent, this);
        if (pa_operation* op = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        context_ = context;
    } else {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop_);
}

PulseSourceWatcher::~PulseSourceWatcher() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

}  // namespace tv
