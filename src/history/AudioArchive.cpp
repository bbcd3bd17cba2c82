#include "history/AudioArchive.h"

#include "base/Logger.h"
#include "base/PrivateFiles.h"
#include "config/DataLocation.h"

#include <QDir>
#include <QUuid>

namespace tv {

AudioArchive::AudioArchive()
    : AudioArchive(QTimeZone::systemTimeZone(), [] { return QDateTime::currentDateTimeUtc(); }) {}

AudioArchive::AudioArchive(QTimeZone zone, Clock clock) : zone_(std::move(zone)), clock_(std::move(clock)) {}

QString AudioArchive::defaultDirectory() {
    return QDir(DataLocation::rootDirectory()).filePath(QStringLiteral("audio"));
}

QString AudioArchive::newAudioFileURL() const {
    const QString folder = defaultDirectory();
    PrivateFiles::makeFolder(folder);
    // QDateTime::toString() formats in the C locale: Gregorian, ASCII digits.
    const QString stamp = clock_().toTimeZone(zone_).toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss.zzz"));
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(4).toUpper();
    return QDir(folder).filePath(stamp + QLatin1Char('-') + suffix + QStringLiteral(".wav"));
}

bool AudioArchive::isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> AudioArchive::recordingPath(const QString& name) {
    if (!isPlainFileName(name)) {
        Logger::error(QStringLiteral("Refusing a recording name outside the audio folder: \"%1\"").arg(name));
        return std::nullopt;
    }
    return QDir(defaultDirectory()).filePath(name);
}

}  // namespace tv
