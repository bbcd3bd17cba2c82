/*
 * Starts the application at login through a desktop entry in the user's autostart folder. The file
 * itself is the state: registering writes it whole, unregistering deletes it, and status() reads
 * it back each time. setEnabled() compares the wanted state with isApplied(), changes the file and
 * only then stores the preference. The entry's text comes from one function, so a plain comparison
 * tells whether the registered entry is this copy's.
 */
#include "shell/LaunchAtLogin.h"

#include "base/AtomicFile.h"
#include "base/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tv {

namespace {

// Exec values quote the path; inside quotes ", `, $ and \ are escaped, and the file format
// itself doubles every backslash.
QString quotedExec(const QString& path) {
    QString escaped;
    for (QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') escaped += u'\\';
        escaped += c;
    }
    // Runs after the loop, so the escaping backslashes are doubled too: a$b becomes a\$b and then
    // a\\$b, and one backslash in the path ends up as four.
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + escaped + u'"';
}

QString entryValue(const QByteArray& content, const QByteArray& key) {
    for (const QByteArray& line : content.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // The '=' is part of the match, so a key that is only the beginning of a longer one does
        // not match. The first match wins, in whatever group it stands.
        if (trimmed.startsWith(key + '=')) return QString::fromUtf8(trimmed.mid(key.size() + 1)).trimmed();
    }
    return {};
}

// startsThisCopy() compares the file with this text byte for byte, so changing a line here makes
// existing entries count as another copy's until they are written again.
QByteArray entryContent(const QString& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Talvaron\n"
           "TryExec=" +
           program.toUtf8() +
           "\n"
           "Exec=" +
           quotedExec(program).toUtf8() +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace

XdgAutostartService::XdgAutostartService(QString executable) : executable_(std::move(executable)) {}

QString XdgAutostartService::filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/com.talvaron.app.desktop");
}

QString XdgAutostartService::frontEndFor(const QString& applicationPath) {
    const QString folder = QFileInfo(applicationPath).absolutePath();
    for (const QString& candidate :
         {folder + QStringLiteral("/talvaron"),
          QDir::cleanPath(folder + QStringLiteral("/" TALVARON_FRONT_END_FROM_APP "/talvaron"))}) {
        // isFile() is needed because a folder can count as executable too.
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return candidate;
    }
    return applicationPath;
}

QString XdgAutostartService::program() const {
    return executable_.isEmpty() ? frontEndFor(QCoreApplication::applicationFilePath()) : executable_;
}

LoginItemStatus XdgAutostartService::status() const {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return LoginItemStatus::NotRegistered;
    const QByteArray content = file.readAll();
    // An entry can be switched off by a line inside it while the file stays; it then counts as not
    // registered.
    if (entryValue(content, "Hidden").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        entryValue(content, "X-GNOME-Autostart-enabled")
                .compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        return LoginItemStatus::NotRegistered;
    }
    const QString program = entryValue(content, "TryExec");
    if (!program.isEmpty() && !QFileInfo(program).isExecutable()) return LoginItemStatus::NotFound;
    return LoginItemStatus::Enabled;
}

// Registering and unregistering write *error without testing it, so the pointer must be valid;
// setEnabled() passes a string of its own.
bool XdgAutostartService::registerItem(QString* error) {
    const QString executable = program();
    if (executable.isEmpty() || !QFileInfo(executable).isExecutable()) {
        *error = QStringLiteral("The application's executable could not be found.");
        return false;
    }
    const QString path = filePath();
    if (const auto failure = writeFileAtomically(path, entryContent(executable))) {
        *error = QStringLiteral("Could not write ") + path + QStringLiteral(": ") + *failure;
        return false;
    }
    return true;
}

bool XdgAutostartService::startsThisCopy() const {
    QFile file(filePath());
    return file.open(QIODevice::ReadOnly) && file.readAll() == entryContent(program());
}

bool XdgAutostartService::unregisterItem(QString* error) {
    QFile file(filePath());
    // A missing file is already the wanted result and counts as success.
    if (file.exists() && !file.remove()) {
        *error = QStringLiteral("Could not remove ") + filePath() + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

namespace LaunchAtLogin {

LoginItemService& defaultService() {
    static XdgAutostartService service;
    return service;
}

bool isApplied(const LoginItemService& service) {
    return service.status() == LoginItemStatus::Enabled && service.startsThisCopy();
}

bool setEnabled(bool enabled, LoginItemService& service, PreferencesStore& store, QString* error) {
    const bool applied = isApplied(service);
    // With another copy's entry registered, applied is false: enabling overwrites that entry,
    // while disabling returns here and leaves it. The preference is not written on this path.
    if (enabled == applied) return true;
    QString why;
    const bool ok = enabled ? service.registerItem(&why) : service.unregisterItem(&why);
    if (!ok) {
        Logger::error(QStringLiteral("LaunchAtLogin toggle failed: ") + why);
        if (error) *error = why;
        return false;
    }
    store.setLaunchAtLogin(enabled);
    return true;
}

QString statusDescription(const LoginItemService& service) {
    switch (service.status()) {
        case LoginItemStatus::NotRegistered:
            return QStringLiteral("Not registered");
        case LoginItemStatus::Enabled:
            return QStringLiteral("Enabled");
        case LoginItemStatus::RequiresApproval:
            return QStringLiteral("Requires approval in the desktop's settings");
        case LoginItemStatus::NotFound:
            return QStringLiteral("Not found");
    }
    return QStringLiteral("Unknown");
}

}  // namespace LaunchAtLogin

}  // namespace tv
