#pragma once

#include "platform/KeySynthesizer.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <vector>

struct _XDisplay;

namespace tv::x11 {

// XTest strokes with keycodes looked up in the current keymap. Modifiers still held (the
// hot key's own) are lifted for the stroke and pressed again after it. The keycodes of Ctrl,
// Shift and the modifier keys are looked up once and again after each keymap change.
// `beforeStroke` runs first on every stroke: it ends a keyboard grab of our hot keys, which
// would take the stroke from the focused window.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    // Posts one key event (an X key code, pressed or released); false when it was not sent.
    using KeySender = std::function<bool(quint8 keycode, bool pressed)>;

    // The default display when the name is empty. `send` replaces XTest for the stroke's events
    // (tests); the keymap is still the display's.
    explicit X11KeySynthesizer(const QByteArray& displayName = {}, std::function<void()> beforeStroke = {},
                               KeySender send = {});
    ~X11KeySynthesizer() override;
    X11KeySynthesizer(const X11KeySynthesizer&) = delete;
    X11KeySynthesizer& operator=(const X11KeySynthesizer&) = delete;

    bool post(KeyStroke stroke) override;
    bool isTrusted() const { return hasXTest_; }
    // The Linux input code of the key that carries `keysym` in the server's current keymap (under
    // Xwayland the compositor's); 0 when no key does.
    int evdevKeycode(quint32 keysym);

private:
    struct Keymap {
        quint8 control = 0;
        quint8 shift = 0;
        std::vector<quint8> modifiers;  // every key that carries a modifier
    };
    const Keymap& keymap();

    std::function<void()> beforeStroke_;
    KeySender send_;
    _XDisplay* display_ = nullptr;
    bool hasXTest_ = false;
    std::optional<Keymap> keymap_;
};

}  // namespace tv::x11
