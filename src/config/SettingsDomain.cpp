#include "config/SettingsDomain.h"

#include "base/PrivateFiles.h"

#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace tv {

namespace {

// Once per file and process: the folder 0700 and the file 0600, made before QSettings writes it
// (its writer keeps the bits of a file that is there and gives a new one the umask's).
void makePrivate(const QString& file) {
    static QMutex mutex;
    static QSet<QString> done;
    const QMutexLocker lock(&mutex);
    if (done.contains(file)) return;
    done.insert(file);
    const QString folder = QFileInfo(file).absolutePath();
    if (!PrivateFiles::makeFolder(folder)) return;
    PrivateFiles::tighten(folder, PrivateFiles::kFolderMode);
    PrivateFiles::createFile(file);
    PrivateFiles::tighten(file, PrivateFiles::kFileMode);
}

}  // namespace

std::unique_ptr<QSettings> openSettingsDomain() {
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("Talvaron"), QStringLiteral("Talvaron"));
    makePrivate(settings->fileName());
    return settings;
}

}  // namespace tv
