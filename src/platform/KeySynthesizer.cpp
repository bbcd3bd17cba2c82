#include "platform/KeySynthesizer.h"

#include <algorithm>

namespace tv {

StrokeKeys strokeKeys(KeyStroke stroke) {
    // X keysyms; the desktop portal is given the keys that carry them.
    constexpr quint32 kA = 0x61, kC = 0x63, kV = 0x76, kBackSpace = 0xff08;
    switch (stroke) {
        case KeyStroke::SelectAll:
            return {kA, true, false};
        case KeyStroke::Copy:
            return {kC, true, false};
        case KeyStroke::Paste:
            return {kV, true, false};
        case KeyStroke::TerminalPaste:
            return {kV, true, true};
        case KeyStroke::Backspace:
            return {kBackSpace, false, false};
    }
    return {};
}

std::vector<StrokeEvent> strokeEvents(const StrokeKeys& keys, int key, int control, int shift) {
    std::vector<StrokeEvent> events;
    if (keys.control) events.push_back({control, true});
    if (keys.shift) events.push_back({shift, true});
    events.push_back({key, true});
    events.push_back({key, false});
    if (keys.shift) events.push_back({shift, false});
    if (keys.control) events.push_back({control, false});
    return events;
}

bool sendStrokeEvents(const std::vector<StrokeEvent>& events, const std::function<bool(const StrokeEvent&)>& send,
                      const std::function<void(int key)>& release) {
    std::vector<int> down;
    for (const StrokeEvent& event : events) {
        const bool sent = send(event);
        if (event.pressed && std::find(down.begin(), down.end(), event.key) == down.end()) down.push_back(event.key);
        if (!sent) {
            for (auto it = down.rbegin(); it != down.rend(); ++it) release(*it);
            return false;
        }
        if (!event.pressed) down.erase(std::remove(down.begin(), down.end(), event.key), down.end());
    }
    return true;
}

}  // namespace tv
