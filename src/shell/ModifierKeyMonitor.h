#pragma once

#include "platform/GlobalHotKeys.h"
#include "shell/HotKeyClock.h"

#include <functional>
#include <memory>

namespace tv {

// The three signals a modifier-key source gives the manager.
struct ModifierKeyCallbacks {
    std::function<void(const HotKeyInstant& releasedAt)> onTap;
    std::function<void()> onPress;
    std::function<void()> onRelease;
};

// Press, release and tap of one modifier key, observed through the hot-key backend without
// taking the key from other applications. A tap is a press released within 0.35 s with no other
// key pressed in between; with another key it was part of a shortcut (Super+L, AltGr+E). The
// hold is timed by the events' own times where the backend gives them, so that events reaching
// us late on a loaded machine do not turn a tap into a hold or a hold into a tap.
class ModifierKeyMonitor {
public:
    static constexpr double kTapThresholdSeconds = 0.35;

    ModifierKeyMonitor(std::shared_ptr<HotKeyBackend> backend, quint16 keyCode, HotKeyClock clock);
    ~ModifierKeyMonitor();
    ModifierKeyMonitor(const ModifierKeyMonitor&) = delete;
    ModifierKeyMonitor& operator=(const ModifierKeyMonitor&) = delete;

    // Starts watching; the error of the backend when it cannot.
    HotKeyBackend::Result install();

    ModifierKeyCallbacks callbacks;

    // Exposed for the backend's handler and for tests.
    void handle(ModifierKeyEvent event, HotKeyEventTime time = std::nullopt);
    bool isDown() const { return isDown_; }

private:
    std::shared_ptr<HotKeyBackend> backend_;
    quint16 keyCode_;
    HotKeyClock clock_;
    int watchId_ = 0;
    bool isDown_ = false;
    bool otherKeyWhileDown_ = false;
    HotKeyInstant pressedAt_;
};

}  // namespace tv
