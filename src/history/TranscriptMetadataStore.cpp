#include "history/TranscriptMetadataStore.h"

#include "base/AtomicFile.h"
#include "base/Logger.h"
#include "base/PrivateFiles.h"
#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "config/Uuid.h"
#include "history/AudioArchive.h"
#include "history/JsonSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {
namespace {

// The bytes of a regular file of at most `maxBytes`; none for anything else. Opened without
// blocking and checked on the open descriptor: a FIFO put in the folder must not hold the reader
// (the index's worker, and with it quitting) until someone writes into it.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Sized as found, with one byte more to see whether it grew since: a buffer of the bound for
    // every file cost a rebuild of many files more than their reading.
    QByteArray bytes = file.read(qint64(status.st_size) + 1);
    if (bytes.size() > status.st_size) bytes += file.read(maxBytes + 1 - bytes.size());
    if (bytes.size() > maxBytes) return std::nullopt;
    return bytes;
}

}  // namespace

TranscriptMetadataStore::TranscriptMetadataStore(std::optional<QString> directory, EnabledProvider enabled)
    : directory_(directory ? *directory : defaultDirectory()),
      enabled_(enabled ? std::move(enabled)
                       : EnabledProvider([] { return PreferencesStore::shared().writeTranscriptMetadata(); })) {
    PrivateFiles::makeFolder(directory_);
}

QString TranscriptMetadataStore::defaultDirectory() {
    return QDir(DataLocation::rootDirectory()).filePath(QStringLiteral("transcripts"));
}

QString TranscriptMetadataStore::fileName(const TranscriptMetadata& record) {
    // Only a plain recording name may pick the file name: anything else would write elsewhere.
    if (record.audioFilename && AudioArchive::isPlainFileName(*record.audioFilename)) {
        // completeBaseName: only the last extension goes ("a.b.wav" → "a.b").
        const QString base = QFileInfo(*record.audioFilename).completeBaseName();
        if (!base.isEmpty()) return base + QStringLiteral(".json");
    }
    return uuidString(record.id) + QStringLiteral(".json");
}

QJsonObject TranscriptMetadataStore::toJson(const TranscriptMetadata& record) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidString(record.id));
    object.insert(QStringLiteral("createdAt"), json::wholeSecondsUtc(record.createdAt));
    json::putOptional(object, QStringLiteral("audioFilename"), record.audioFilename);
    json::putOptional(object, QStringLiteral("durationSeconds"), record.durationSeconds);
    object.insert(QStringLiteral("rawText"), record.rawText);
    object.insert(QStringLiteral("polishedText"), record.polishedText);
    json::putOptional(object, QStringLiteral("language"), record.language);
    object.insert(QStringLiteral("polisherKind"), record.polisherKind);
    object.insert(QStringLiteral("modelName"), record.modelName);
    QJsonArray segments;
    for (const TranscriptMetadata::Segment& segment : record.segments) {
        QJsonObject s;
        s.insert(QStringLiteral("start"), segment.start);
        s.insert(QStringLiteral("end"), segment.end);
        s.insert(QStringLiteral("text"), segment.text);
        segments.append(s);
    }
    object.insert(QStringLiteral("segments"), segments);
    return object;
}

QByteArray TranscriptMetadataStore::encode(const TranscriptMetadata& record) {
    return json::pretty(QJsonDocument(toJson(record)));
}

std::optional<TranscriptMetadata> TranscriptMetadataStore::decode(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    json::FieldReader read(object);
    TranscriptMetadata record;
    record.id = read.uuid(QStringLiteral("id"));
    record.createdAt = read.date(QStringLiteral("createdAt"));
    record.audioFilename = read.optionalString(QStringLiteral("audioFilename"));
    record.durationSeconds = read.optionalNumber(QStringLiteral("durationSeconds"));
    record.rawText = read.string(QStringLiteral("rawText"));
    record.polishedText = read.string(QStringLiteral("polishedText"));
    record.language = read.optionalString(QStringLiteral("language"));
    record.polisherKind = read.string(QStringLiteral("polisherKind"));
    record.modelName = read.string(QStringLiteral("modelName"));
    const QJsonValue segments = object.value(QStringLiteral("segments"));
    if (!segments.isArray()) read.fail(QStringLiteral("\"segments\" is not an array"));
    for (const QJsonValue& value : segments.toArray()) {
        if (!value.isObject()) {
            read.fail(QStringLiteral("a segment is not an object"));
            break;
        }
        const QJsonObject s = value.toObject();
        json::FieldReader segmentRead(s);
        TranscriptMetadata::Segment segment;
        segment.start = segmentRead.number(QStringLiteral("start"));
        segment.end = segmentRead.number(QStringLiteral("end"));
        segment.text = segmentRead.string(QStringLiteral("text"));
        if (!segmentRead.ok()) read.fail(segmentRead.error());
        record.segments.append(segment);
    }
    if (!read.ok()) return std::nullopt;
    return record;
}

std::optional<QString> TranscriptMetadataStore::save(const TranscriptMetadata& record) const {
    if (!enabled_()) return std::nullopt;
    const QString path = QDir(directory_).filePath(fileName(record));
    if (const auto failure = writeFileAtomically(path, encode(record))) {
        Logger::error(QStringLiteral("Transcript metadata save failed: ") + *failure);
        return std::nullopt;
    }
    NotificationCenter::defaultCenter().post(Notifications::TranscriptMetadataDidChange,
                                             {{kRecordUserInfoKey, QVariant::fromValue(record)}});
    return path;
}

std::optional<QFileInfoList> TranscriptMetadataStore::metadataFiles(const QString& directory) {
    const QDir dir(directory);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    QFileInfoList files;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        if (info.suffix().toLower() == QLatin1String("json")) files.append(info);
    }
    return files;
}

std::optional<QStringList> TranscriptMetadataStore::metadataFileURLs(const QString& directory) {
    const std::optional<QFileInfoList> files = metadataFiles(directory);
    if (!files) return std::nullopt;
    QStringList paths;
    for (const QFileInfo& info : *files) paths.append(info.absoluteFilePath());
    return paths;
}

int TranscriptMetadataStore::metadataFileCount(const QString& directory) {
    const std::optional<QStringList> files = metadataFileURLs(directory);
    return files ? int(files->size()) : 0;
}

QList<TranscriptMetadataStore::ScannedFile> TranscriptMetadataStore::scan(const QString& directory,
                                                                          const std::atomic<bool>* stop) {
    QList<ScannedFile> scanned;
    const std::optional<QFileInfoList> files = metadataFiles(directory);
    if (!files) return scanned;
    for (const QFileInfo& info : *files) {
        if (stop && *stop) break;
        ScannedFile entry{info.fileName(), info.size(), info.lastModified().toMSecsSinceEpoch(), std::nullopt};
        entry.record = loadFile(info.absoluteFilePath());
        scanned.append(std::move(entry));
    }
    return scanned;
}

std::optional<TranscriptMetadata> TranscriptMetadataStore::loadFile(const QString& path) {
    const std::optional<QByteArray> bytes = readRegularFile(path, kMaxFileBytes);
    return bytes ? decode(*bytes) : std::nullopt;
}

QList<TranscriptMetadata> TranscriptMetadataStore::loadAll(const QString& directory) {
    QList<TranscriptMetadata> records;
    for (ScannedFile& file : scan(directory)) {
        if (file.record) records.append(std::move(*file.record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const TranscriptMetadata& a, const TranscriptMetadata& b) { return a.createdAt > b.createdAt; });
    return records;
}

}  // namespace tv
