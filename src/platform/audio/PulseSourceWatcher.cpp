#include "platform/audio/PulseSourceWatcher.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <QMetaObject>

#include <cstring>

namespace tv {
namespace {

bool equals(const pa_proplist* props, const char* key, const char* value) {
    const char* found = pa_proplist_gets(props, key);
    return found && std::strcmp(found, value) == 0;
}

}  // namespace

PulseSourceWatcher::PulseSourceWatcher(QObject* parent) : QObject(parent) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvaron device watch");
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseSourceWatcher::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

PulseSourceWatcher::~PulseSourceWatcher() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

QHash<QString, bool> PulseSourceWatcher::builtInByName() const {
    std::lock_guard lock(mutex_);
    return builtIn_;
}

void PulseSourceWatcher::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseSourceWatcher*>(userdata);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
    pa_context_set_subscribe_callback(
        context,
        [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
            onEvent(c, int(type), index, data);
        },
        self);
    if (pa_operation* op = pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr))
        pa_operation_unref(op);
    self->querySources(context);
}

void PulseSourceWatcher::onEvent(pa_context* context, int, unsigned, void* userdata) {
    auto* self = static_cast<PulseSourceWatcher*>(userdata);
    QMetaObject::invokeMethod(self, &PulseSourceWatcher::sourcesChanged, Qt::QueuedConnection);
    self->querySources(context);
}

void PulseSourceWatcher::querySources(pa_context* context) {
    const auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<PulseSourceWatcher*>(data);
        std::unique_lock lock(self->mutex_);
        if (eol == 0 && info) {
            const bool builtIn = equals(info->proplist, PA_PROP_DEVICE_FORM_FACTOR, "internal") ||
                                 equals(info->proplist, PA_PROP_DEVICE_BUS, "pci");
            self->incoming_.insert(QString::fromUtf8(info->name), builtIn);
            return;
        }
        if (eol < 0) {  // the query failed: keep what we knew
            self->incoming_.clear();
            return;
        }
        const bool changed = self->incoming_ != self->builtIn_;
        self->builtIn_ = std::move(self->incoming_);
        self->incoming_.clear();
        lock.unlock();
        if (changed)
            QMetaObject::invokeMethod(self, &PulseSourceWatcher::builtInChanged, Qt::QueuedConnection);
    };
    {
        std::lock_guard lock(mutex_);
        incoming_.clear();
    }
    if (pa_operation* op = pa_context_get_source_info_list(context, onSource, this)) pa_operation_unref(op);
}

}  // namespace tv
