#include "platform/KeySynthesizer.h"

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

}  // namespace tv
