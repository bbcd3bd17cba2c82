#pragma once

#include <QObject>

#include <functional>

namespace tv {

// Runs `fn` once, `ms` milliseconds from now, on the context's thread, unless the context is
// destroyed first. Called on the context's thread. Qt's precise timers wake up to a millisecond
// late on long waits; a timer fd wakes the event loop within a fraction of that. Falls back to a
// precise QTimer when no timer fd can be made.
void afterPrecisely(int ms, QObject* context, std::function<void()> fn);

}  // namespace tv
