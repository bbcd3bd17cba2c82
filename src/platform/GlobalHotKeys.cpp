#include "platform/GlobalHotKeys.h"

#include "platform/SessionKind.h"
#include "platform/wayland/PortalHotKeyBackend.h"
#include "platform/x11/X11HotKeyBackend.h"
#include "platform/x11/X11KeyTable.h"

#include <QDBusConnection>

namespace tv {

// The stored codes and flags are one table for every backend; it lives with the X11 one.
QString hotKeyKeyErrorMessage(HotKeyKeyError error) {
    switch (error) {
        case HotKeyKeyError::FnKey:
            return x11::keyErrorMessage(x11::KeyError::FnKey);
        case HotKeyKeyError::FnModifier:
            return x11::keyErrorMessage(x11::KeyError::FnModifier);
        case HotKeyKeyError::NoKey:
            return x11::keyErrorMessage(x11::KeyError::NoKeySym);
    }
    return {};
}

std::optional<HotKeyKeyError> hotKeyChordError(const HotKeyChord& chord) {
    const x11::Mapping<x11::Chord> mapped = x11::chordFor(chord.keyCode, chord.modifiers);
    if (mapped.ok()) return std::nullopt;
    switch (*mapped.error) {
        case x11::KeyError::FnKey:
            return HotKeyKeyError::FnKey;
        case x11::KeyError::FnModifier:
            return HotKeyKeyError::FnModifier;
        case x11::KeyError::NoKeySym:
            return HotKeyKeyError::NoKey;
    }
    return HotKeyKeyError::NoKey;
}

std::shared_ptr<HotKeyBackend> createHotKeyBackend(QString* error) {
    if (!SessionKind::current().wayland) return X11HotKeyBackend::open({}, error);
    // X11 grabs see keys only while an Xwayland window has focus: on Wayland only the portal will do.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (wayland::portalInterfaceVersion(bus, wayland::PortalHotKeyBackend::kInterface))
        return std::make_shared<wayland::PortalHotKeyBackend>(bus);
    if (error)
        *error = QStringLiteral("This Wayland desktop offers no global shortcuts portal, so Talvaron cannot watch "
                                "keys itself.");
    return nullptr;
}

}  // namespace tv
