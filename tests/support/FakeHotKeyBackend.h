#pragma once

#include "platform/GlobalHotKeys.h"

#include <QStringList>

#include <map>

namespace tv::test {

// A clock the test moves by hand, in seconds.
class FakeClock {
public:
    double now = 1000.0;
    void advance(double seconds) { now += seconds; }
    std::function<double()> function() {
        return [this] { return now; };
    }
};

// Records registrations and lets a test press and release chords and modifier keys.
class FakeHotKeyBackend : public HotKeyBackend {
public:
    Result registerChord(const HotKeyChord& chord, Handler onKeyDown, Handler onKeyUp) override;
    Result watchModifierKey(quint16 keyCode, ModifierHandler handler) override;
    void unregister(int id) override;

    // Key-down / key-up of every chord registered with this stored key code and modifiers.
    void pressChord(const HotKeyChord& chord);
    void releaseChord(const HotKeyChord& chord);
    // The watched key itself, or any other key (which watchers see as OtherKeyPressed); `at`
    // is the event's own time, as a display server stamps it.
    void pressKey(quint16 keyCode, HotKeyEventTime at = std::nullopt);
    void releaseKey(quint16 keyCode, HotKeyEventTime at = std::nullopt);

    int registrationCount() const { return static_cast<int>(chords_.size() + watches_.size()); }
    QString refuseWith;  // when set, every registration fails with it

private:
    struct ChordEntry {
        HotKeyChord chord;
        Handler onKeyDown, onKeyUp;
    };
    std::map<int, ChordEntry> chords_;
    std::map<int, std::pair<quint16, ModifierHandler>> watches_;
    int nextId_ = 1;
};

}  // namespace tv::test
