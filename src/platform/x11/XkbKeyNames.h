#pragma once

#include <QtGlobal>

struct _XDisplay;

namespace tv::x11 {

// The keycode of a key named by its keysym. Modifier keys are found by the physical key (the
// XKB key names <RALT>, <LALT>, <RCTL>, … of the evdev and xfree86 keycode sets): on most
// European layouts the right Alt key carries ISO_Level3_Shift and no key carries Alt_R, yet the
// user means that key. Other keys, and a modifier whose key name the keymap lacks, go through
// the keysym in the current mapping. 0 when neither finds a key.
quint8 keycodeForKeysym(_XDisplay* display, quint32 keysym);

}  // namespace tv::x11
