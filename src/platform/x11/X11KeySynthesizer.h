#pragma once

#include "platform/KeySynthesizer.h"

#include <QByteArray>

struct _XDisplay;

namespace tv::x11 {

// XTest strokes with keycodes looked up in the current keymap. Modifiers still held (the
// hot key's own) are lifted for the stroke and pressed again after it.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    // The default display when the name is empty.
    explicit X11KeySynthesizer(const QByteArray& displayName = {});
    ~X11KeySynthesizer() override;
    X11KeySynthesizer(const X11KeySynthesizer&) = delete;
    X11KeySynthesizer& operator=(const X11KeySynthesizer&) = delete;

    bool post(KeyStroke stroke) override;
    bool isTrusted() const { return hasXTest_; }

private:
    _XDisplay* display_ = nullptr;
    bool hasXTest_ = false;
};

}  // namespace tv::x11
