#include "config/DataLocation.h"

#include "base/Logger.h"
#include "config/SettingsDomain.h"

#include <QDir>
#include <QStandardPaths>
#include <QVariant>

#include <mutex>

namespace tv::DataLocation {
namespace {

// Every call resolves again; log a refused value once, not on every use.
void logRefusedOnce(const QString& value) {
    Logger::errorOnce(
        QStringLiteral("data-location"),
        QStringLiteral("[data-location] dataDirectoryPath \"%1\" is not an absolute path; using %2")
            .arg(value, defaultRootDirectory()));
}

}  // namespace

QString defaultRootDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Talvaron");
}

QString modelsDownloadBase() { return defaultRootDirectory() + QStringLiteral("/HuggingFace"); }

QString resolveOverride(const QVariant& stored) {
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) return defaultRootDirectory();
    QString path = stored.toString();
    if (path.trimmed().isEmpty()) return defaultRootDirectory();

    if (path == QStringLiteral("~") || path.startsWith(QStringLiteral("~/")))
        path = QDir::homePath() + path.mid(1);

    if (!QDir::isAbsolutePath(path)) {
        logRefusedOnce(stored.toString());
        return defaultRootDirectory();
    }
    return QDir::cleanPath(path);
}

QString rootDirectory() {
    const auto settings = openSettingsDomain();
    return resolveOverride(settings->value(kOverrideKey));
}

}  // namespace tv::DataLocation
