#include "shell/ModifierKeyMonitor.h"

#include <chrono>

namespace tv {

HotKeyClock steadyHotKeyClock() {
    return [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

double secondsBetween(const HotKeyInstant& from, const HotKeyInstant& to) {
    // Unsigned: the server's millisecond counter wraps after 49 days.
    if (from.eventMs && to.eventMs) return quint32(*to.eventMs - *from.eventMs) / 1000.0;
    return to.arrival - from.arrival;
}

ModifierKeyMonitor::ModifierKeyMonitor(std::shared_ptr<HotKeyBackend> backend, quint16 keyCode,
                                       HotKeyClock clock)
    : backend_(std::move(backend)),
      keyCode_(keyCode),
      clock_(clock ? std::move(clock) : steadyHotKeyClock()) {}

ModifierKeyMonitor::~ModifierKeyMonitor() {
    if (watchId_ != 0) backend_->unregister(watchId_);
}

HotKeyBackend::Result ModifierKeyMonitor::install() {
    // The monitor unregisters in its destructor, so the handler never outlives it.
    HotKeyBackend::Result result =
        backend_->watchModifierKey(keyCode_, [this](ModifierKeyEvent event, HotKeyEventTime time) { handle(event, time); });
    watchId_ = result.id;
    return result;
}

void ModifierKeyMonitor::handle(ModifierKeyEvent event, HotKeyEventTime time) {
    switch (event) {
        case ModifierKeyEvent::OtherKeyPressed:
            if (isDown_) otherKeyWhileDown_ = true;
            return;
        case ModifierKeyEvent::Pressed:
            if (isDown_) return;  // auto-repeat
            isDown_ = true;
            otherKeyWhileDown_ = false;
            pressedAt_ = {time, clock_()};
            if (callbacks.onPress) callbacks.onPress();
            return;
        case ModifierKeyEvent::Released: {
            if (!isDown_) return;
            isDown_ = false;
            const HotKeyInstant releasedAt{time, clock_()};
            const bool tap = secondsBetween(pressedAt_, releasedAt) < kTapThresholdSeconds && !otherKeyWhileDown_;
            // Copied: onRelease may destroy the manager that owns this monitor.
            const auto onTap = callbacks.onTap;
            if (callbacks.onRelease) callbacks.onRelease();
            if (tap && onTap) onTap(releasedAt);
            return;
        }
    }
}

}  // namespace tv
