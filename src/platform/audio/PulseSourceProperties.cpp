/*
 * Asks the audio server once which of its sources are built in, over a connection made for this
 * call alone. The main loop has no thread of its own: builtInByName() turns it by hand, so
 * onSource() runs on the calling thread, inside the dispatch step, and Query needs no lock. The
 * caller is blocked until the list ends, the connection fails or the deadline passes.
 */
#include "platform/audio/PulseSourceProperties.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>

#include <QDeadlineTimer>

#include <cstring>

namespace tv::PulseSourceProperties {
namespace {

bool equals(const pa_proplist* props, const char* key, const char* value) {
    const char* found = pa_proplist_gets(props, key);
    return found && std::strcmp(found, value) == 0;
}

struct Query {
    QHash<QString, bool> result;
    bool done = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    // A positive eol marks the end of the list and a negative one a failed query; both end the
    // wait.
    if (eol != 0 || !info) {
        query->done = true;
        return;
    }
    const bool builtIn = equals(info->proplist, PA_PROP_DEVICE_FORM_FACTOR, "internal") ||
                         equals(info->proplist, PA_PROP_DEVICE_BUS, "pci");
    query->result.insert(QString::fromUtf8(info->name), builtIn);
}

}  // namespace

QHash<QString, bool> builtInByName() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Talvaron device query");
    Query query;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const QDeadlineTimer deadline(1000);
        pa_operation* operation = nullptr;
        while (!query.done && !deadline.hasExpired()) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            // The list can be asked for only once the context is ready, and the null check keeps
            // later rounds from asking again.
            if (state == PA_CONTEXT_READY && !operation) {
                operation = pa_context_get_source_info_list(context, onSource, &query);
                if (!operation) break;
            }
            // The loop takes microseconds: 250 ms left become 250000. The lower bound of 1 ms
            // covers a deadline that runs out after the loop condition was checked.
            const qint64 remainingUs = qMax<qint64>(deadline.remainingTime(), 1) * 1000;
            if (pa_mainloop_prepare(loop, static_cast<int>(remainingUs)) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        if (operation) {
            // Cancelled so that onSource() is not called later with a pointer to the local query.
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    // A list cut off by the deadline or a lost connection is dropped whole, not returned in part.
    return query.done ? query.result : QHash<QString, bool>{};
}

}  // namespace tv::PulseSourceProperties
