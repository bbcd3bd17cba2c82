#pragma once

#include "base/QueuedCall.h"

#include <QPointer>

#include <utility>

namespace tv {

// Runs `fn(target)` on the target's thread, later, unless the target is gone by then. For
// results that worker threads hand back to a GUI-thread object.
template <typename T, typename Fn>
void postTo(const QPointer<T>& target, Fn&& fn) {
    queueCall(
        target.data(),
        [target, fn = std::forward<Fn>(fn)]() mutable {
            if (target) fn(target.data());
        });
}

}  // namespace tv
