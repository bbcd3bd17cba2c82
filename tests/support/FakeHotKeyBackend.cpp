/*
 * Keeps chord registrations and modifier-key watches in two maps, and simulates key events by
 * calling the handlers that match. Each event first copies the handlers it will call and then runs
 * them, so a handler may register or unregister without disturbing the loop.
 */
#include "support/FakeHotKeyBackend.h"

#include <vector>

namespace tv::test {

HotKeyBackend::Result FakeHotKeyBackend::registerChord(const HotKeyChord& chord, Handler onKeyDown,
                                                       Handler onKeyUp) {
    if (!refuseWith.isEmpty()) return {0, refuseWith};
    // Both maps draw from one counter, so an id is in at most one of them and unregister() can
    // erase from both.
    const int id = nextId_++;
    chords_[id] = {chord, std::move(onKeyDown), std::move(onKeyUp)};
    return {id, {}};
}

HotKeyBackend::Result FakeHotKeyBackend::watchModifierKey(quint16 keyCode, ModifierHandler handler) {
    if (!refuseWith.isEmpty()) return {0, refuseWith};
    const int id = nextId_++;
    watches_[id] = {keyCode, std::move(handler)};
    return {id, {}};
}

void FakeHotKeyBackend::unregister(int id) {
    chords_.erase(id);
    watches_.erase(id);
}

void FakeHotKeyBackend::pressChord(const HotKeyChord& chord) {
    std::vector<Handler> handlers;
    for (const auto& [id, entry] : chords_)
        if (entry.chord == chord && entry.onKeyDown) handlers.push_back(entry.onKeyDown);
    // A handler unregistered by an earlier one in this loop still runs, as it was already copied.
    for (const Handler& handler : handlers) handler();
}

void FakeHotKeyBackend::releaseChord(const HotKeyChord& chord) {
    std::vector<Handler> handlers;
    for (const auto& [id, entry] : chords_)
        if (entry.chord == chord && entry.onKeyUp) handlers.push_back(entry.onKeyUp);
    for (const Handler& handler : handlers) handler();
}

void FakeHotKeyBackend::pressKey(quint16 keyCode, HotKeyEventTime at) {
    std::vector<std::pair<ModifierHandler, ModifierKeyEvent>> calls;
    for (const auto& [id, watch] : watches_) {
        // Every watcher hears a press: with watches on keys 1 and 2, pressing 1 gives Pressed to
        // the first and OtherKeyPressed to the second.
        calls.emplace_back(watch.second, watch.first == keyCode ? ModifierKeyEvent::Pressed
                                                                : ModifierKeyEvent::OtherKeyPressed);
    }
    for (const auto& [handler, event] : calls) handler(event, at);
}

// Unlike a press, a release reaches only the watchers of that key.
void FakeHotKeyBackend::releaseKey(quint16 keyCode, HotKeyEventTime at) {
    std::vector<ModifierHandler> calls;
    for (const auto& [id, watch] : watches_)
        if (watch.first == keyCode) calls.push_back(watch.second);
    for (const ModifierHandler& handler : calls) handler(ModifierKeyEvent::Released, at);
}

}  // namespace tv::test
