#pragma once

#include "platform/SessionKind.h"

#include <QString>
#include <QStringList>

namespace tv {

// Which backend each desktop facility uses in this session, and what the user is missing where a
// facility has none that works everywhere. X11 sessions have everything and say nothing.
struct SessionFacilities {
    struct Facility {
        QString backend;  // e.g. "GlobalShortcuts portal", "XTest"; empty: none
        QString missing;  // a complete sentence for the menu; empty when nothing is missing
    };

    SessionKind session;
    Facility hotKeys;
    Facility strokes;
    Facility clipboard;
    Facility frontmost;
};

// The hot keys of a session: on Wayland the portal when the desktop offers it, otherwise the
// desktop's own key bindings running `talvaron toggle-dictation`, told where to set them up.
SessionFacilities::Facility hotKeyFacility(const SessionKind& session, bool portalBackend);

// The line logged at launch, naming each facility's backend; empty on X11.
QString facilitiesLogLine(const SessionFacilities& facilities);

// The menu's lines (one per line feed): what is missing, then the hot keys' own problems
// (`hotKeyProblems`, e.g. a modifier-only key the portal cannot carry), each once; empty on X11.
QString facilitiesMenuNotice(const SessionFacilities& facilities, const QStringList& hotKeyProblems = {});

}  // namespace tv
