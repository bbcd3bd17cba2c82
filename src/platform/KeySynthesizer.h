#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace tv {

// The shortcuts the injector posts as if typed.
enum class KeyStroke {
    SelectAll,      // Ctrl+A
    Copy,           // Ctrl+C
    Paste,          // Ctrl+V
    TerminalPaste,  // Ctrl+Shift+V
    Backspace,
};

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    // True when every event of the stroke was posted by a trusted process; says nothing about
    // whether the focused application acted on it.
    virtual bool post(KeyStroke stroke) = 0;
    // Strokes are coming soon (a dictation has started): a backend that must ask the user first
    // asks now, so that the answer can be in by the time the text is.
    virtual void prepare() {}
    // Why the last post() failed, in words for the user; empty when nothing more is known.
    virtual QString failureReason() const { return {}; }
};

// The keys of a stroke as X keysyms: the key itself and the modifiers held around it.
struct StrokeKeys {
    quint32 keysym = 0;
    bool control = false;
    bool shift = false;
};
StrokeKeys strokeKeys(KeyStroke stroke);

// One key event of a stroke, by a key code of the backend's own kind.
struct StrokeEvent {
    int key = 0;
    bool pressed = false;
    bool operator==(const StrokeEvent&) const = default;
};
// Ctrl, then Shift, the key, and back in reverse.
std::vector<StrokeEvent> strokeEvents(const StrokeKeys& keys, int key, int control, int shift);
// Sends the events in order and stops at the first that fails. Then every key pressed so far,
// the failed press too (it may have landed), is let go, last first, best effort: a Ctrl left
// down would turn the user's next keys into shortcuts. True when every event was sent.
bool sendStrokeEvents(const std::vector<StrokeEvent>& events, const std::function<bool(const StrokeEvent&)>& send,
                      const std::function<void(int key)>& release);

}  // namespace tv
