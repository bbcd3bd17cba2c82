/*
 * Follows the audio server's sources from a PulseAudio thread and keeps the last list for readers
 * on other threads. A context that becomes ready is subscribed to changes and asked for its
 * sources; a later event asks for the whole list again, and a failed context sets a timer that
 * replaces it. The callbacks run on the loop's thread, write the shared fields under mutex_ and
 * post signals to the object's own thread. setConnection() and querySources() take mutex_
 * themselves, so neither may be called with it held.
 */
#include "platform/audio/PulseSourceWatcher.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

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
    if (!loop_) {
        setConnection(Connection::Failed);
        return;
    }
    connectContext();  // the loop does not run yet: no lock needed
    if (pa_threaded_mainloop_start(loop_) < 0) {
        if (context_) pa_context_unref(context_);
        context_ = nullptr;
        // Without the loop's thread no timer fires, so this failure is not followed by another
        // attempt.
        setConnection(Connection::Failed);
    }
}

PulseSourceWatcher::~PulseSourceWatcher() {
    if (!loop_) return;
    // The lock keeps the loop's callbacks out while the timer and the context are taken apart.
    pa_threaded_mainloop_lock(loop_);
    if (reconnect_) pa_threaded_mainloop_get_api(loop_)->time_free(reconnect_);
    reconnect_ = nullptr;
    if (context_) {
        // Detached before the disconnect, which itself changes the state and would otherwise call
        // onContextState() and set a new reconnect timer.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    // Stopping waits for the loop's thread to end, and that thread may need the lock, so it is
    // released first. The context and the loop are freed only after the thread is gone.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

QHash<QString, bool> PulseSourceWatcher::builtInByName() const {
    std::lock_guard lock(mutex_);
    return builtIn_;
}

std::optional<int> PulseSourceWatcher::inputCount() const {
    std::lock_guard lock(mutex_);
    // Ready alone is not enough: between the connection and its first list, inputs_ still holds
    // the count from an earlier connection, or zero.
    if (connection_ != Connection::Ready || !answered_) return std::nullopt;
    return inputs_;
}

PulseSourceWatcher::Connection PulseSourceWatcher::waitForFirstAnswer(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // firstAttemptEnded_ is never reset, so once the first attempt is over this returns at once
    // with the current state, which may be Connecting again during a reconnect.
    if (!settled_.wait_for(lock, bound, [this] { return firstAttemptEnded_; })) return Connection::Connecting;
    return connection_;
}

bool PulseSourceWatcher::serverAway() const {
    std::lock_guard lock(mutex_);
    return everReady_ && connection_ != Connection::Ready;
}

void PulseSourceWatcher::setConnection(Connection state) {
    std::lock_guard lock(mutex_);
    connection_ = state;
    if (state == Connection::Ready) everReady_ = true;
    // The count belongs to one connection and is withdrawn with it, while builtIn_ stays readable
    // until a new list replaces it.
    if (state != Connection::Ready) answered_ = false;
    // Only a failure releases the waiters here. After Ready they go on waiting for the answer to
    // the source query, which releases them in querySources().
    if (state == Connection::Failed) {
        firstAttemptEnded_ = true;
        settled_.notify_all();
    }
}

void PulseSourceWatcher::connectContext() {
    setConnection(Connection::Connecting);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Talvaron device watch");
    if (context_) {
        pa_context_set_state_callback(context_, &PulseSourceWatcher::onContextState, this);
        // The flag keeps the library from starting a server itself; one that is not running is
        // tried again by the timer.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) return;
        pa_context_unref(context_);
        context_ = nullptr;
    }
    setConnection(Connection::Failed);
    scheduleReconnect();
}

void PulseSourceWatcher::scheduleReconnect() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(std::chrono::microseconds(kReconnectDelay).count()));
    // The timer event outlives its firing, so a single one is made and then set anew for later
    // attempts.
    if (reconnect_)
        api->time_restart(reconnect_, &when);
    else
        reconnect_ = api->time_new(api, &when, &PulseSourceWatcher::onReconnectTimer, this);
}

void PulseSourceWatcher::onReconnectTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<PulseSourceWatcher*>(userdata);
    // The failed context is let go here, outside its own callbacks.
    if (self->context_) {
        pa_context_set_state_callback(self->context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(self->context_, nullptr, nullptr);
        pa_context_disconnect(self->context_);
        pa_context_unref(self->context_);
        self->context_ = nullptr;
    }
    self->connectContext();
}

void PulseSourceWatcher::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseSourceWatcher*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // State first, signal second: a slot that runs on sourcesChanged then already finds the
        // server away.
        self->setConnection(Connection::Failed);
        // The server's sources went with it.
        QMetaObject::invokeMethod(self, &PulseSourceWatcher::sourcesChanged, Qt::QueuedConnection);
        self->scheduleReconnect();
        return;
    }
    // The states on the way to ready, such as authorizing, need no action.
    if (state != PA_CONTEXT_READY) return;
    // Subscribed before the list is asked for, so that a change made while the answer is on its
    // way still brings an event and a new query.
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
    self->setConnection(Connection::Ready);
    self->querySources(context);
    QMetaObject::invokeMethod(self, &PulseSourceWatcher::connected, Qt::QueuedConnection);
    QMetaObject::invokeMethod(self, &PulseSourceWatcher::sourcesChanged, Qt::QueuedConnection);
}

// The kind of event and the index are not used: reading the whole list again covers new, removed
// and changed sources alike.
void PulseSourceWatcher::onEvent(pa_context* context, int, unsigned, void* userdata) {
    auto* self = static_cast<PulseSourceWatcher*>(userdata);
    QMetaObject::invokeMethod(self, &PulseSourceWatcher::sourcesChanged, Qt::QueuedConnection);
    self->querySources(context);
}

void PulseSourceWatcher::querySources(pa_context* context) {
    // Called once per source and once more at the end. Entries gather in incoming_ and replace the
    // table in one step under the lock, so readers never see half a list.
    const auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<PulseSourceWatcher*>(data);
        std::unique_lock lock(self->mutex_);
        if (eol == 0 && info) {
            const bool builtIn = equals(info->proplist, PA_PROP_DEVICE_FORM_FACTOR, "internal") ||
                                 equals(info->proplist, PA_PROP_DEVICE_BUS, "pci");
            self->incoming_.insert(QString::fromUtf8(info->name), builtIn);
            // Monitors enter the table but not the count: one microphone and the monitor of one
            // output give two entries and a count of 1.
            if (info->monitor_of_sink == PA_INVALID_INDEX) ++self->incomingInputs_;
            return;
        }
        if (eol < 0) {  // the query failed: keep what we knew
            self->incoming_.clear();
            self->incomingInputs_ = 0;
            // A failed query also ends the first attempt, or waitForFirstAnswer() would sit out
            // its full bound.
            self->firstAttemptEnded_ = true;
            self->settled_.notify_all();
            return;
        }
        // Compared before the move below, which takes the content out of incoming_.
        const bool changed = self->incoming_ != self->builtIn_;
        self->builtIn_ = std::move(self->incoming_);
        self->incoming_.clear();
        self->inputs_ = self->incomingInputs_;
        self->incomingInputs_ = 0;
        self->answered_ = self->connection_ == Connection::Ready;
        self->firstAttemptEnded_ = true;
        self->settled_.notify_all();
        lock.unlock();
        if (changed)
            QMetaObject::invokeMethod(self, &PulseSourceWatcher::builtInChanged, Qt::QueuedConnection);
    };
    {
        // Drops what a query that never reached its end may have left, so that its inputs are not
        // counted into this one.
        std::lock_guard lock(mutex_);
        incoming_.clear();
        incomingInputs_ = 0;
    }
    // Releasing the operation gives up only our reference; the query goes on and answers through
    // onSource.
    if (pa_operation* op = pa_context_get_source_info_list(context, onSource, this)) pa_operation_unref(op);
}

}  // namespace tv
