#include "app/SessionFacilities.h"

namespace tv {

SessionFacilities::Facility hotKeyFacility(const SessionKind& session, bool portalBackend) {
    if (!session.wayland) return {QStringLiteral("X11"), {}};
    if (portalBackend) return {QStringLiteral("GlobalShortcuts portal"), {}};
    QString where = QStringLiteral("your desktop's keyboard settings");
    if (session.isGnome()) where = QStringLiteral("Settings > Keyboard > Custom Shortcuts");
    if (session.isKde()) where = QStringLiteral("System Settings > Shortcuts > Add Command");
    return {{},
            QStringLiteral("Hot keys: bind a key to \u201Ctalvaron toggle-dictation\u201D in %1; press it to start "
                           "and again to stop.")
                .arg(where)};
}

namespace {
QString named(const SessionFacilities::Facility& f) { return f.backend.isEmpty() ? QStringLiteral("none") : f.backend; }
}  // namespace

QString facilitiesLogLine(const SessionFacilities& f) {
    if (!f.session.wayland) return {};
    const QString desktop = f.session.desktop.isEmpty() ? QStringLiteral("unknown desktop") : f.session.desktop;
    return QStringLiteral("Wayland session (%1): hot keys: %2; key strokes: %3; clipboard: %4; frontmost application: %5.")
        .arg(desktop, named(f.hotKeys), named(f.strokes), named(f.clipboard), named(f.frontmost));
}

QString facilitiesMenuNotice(const SessionFacilities& f, const QStringList& hotKeyProblems) {
    if (!f.session.wayland) return {};
    QStringList lines;
    for (const SessionFacilities::Facility* facility : {&f.hotKeys, &f.strokes, &f.clipboard, &f.frontmost}) {
        if (!facility->missing.isEmpty()) lines.append(facility->missing);
    }
    for (const QString& problem : hotKeyProblems) {
        if (!problem.isEmpty() && !lines.contains(problem)) lines.append(problem);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tv
