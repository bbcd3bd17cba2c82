#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>

namespace tv {

// Monotonic seconds; tests substitute their own.
using HotKeyClock = std::function<double()>;
HotKeyClock steadyHotKeyClock();

// When a key event happened: the source's own time where it gives one, and our clock when the
// event reached us. On a loaded machine events reach us late and bunched; their own times do not move.
struct HotKeyInstant {
    std::optional<quint32> eventMs;
    double arrival = 0;
};
// Seconds from `from` to `to`, by the events' own times when both carry one, else by arrival.
double secondsBetween(const HotKeyInstant& from, const HotKeyInstant& to);

}  // namespace tv
