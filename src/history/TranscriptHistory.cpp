#include "history/TranscriptHistory.h"

#include "base/AtomicFile.h"
#include "base/Logger.h"
#include "base/PrivateFiles.h"
#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "config/Uuid.h"
#include "history/JsonSupport.h"
#include "platform/Pasteboard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace tv {
namespace {

QJsonObject toJson(const TranscriptHistory::Entry& entry) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidString(entry.id));
    object.insert(QStringLiteral("createdAt"), json::wholeSecondsUtc(entry.createdAt));
    object.insert(QStringLiteral("text"), entry.text);
    json::putOptional(object, QStringLiteral("language"), entry.language);
    json::putOptional(object, QStringLiteral("audioFilename"), entry.audioFilename);
    json::putOptional(object, QStringLiteral("durationSeconds"), entry.durationSeconds);
    return object;
}

std::optional<TranscriptHistory::Entry> fromJson(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        *error = QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    json::FieldReader read(object);
    TranscriptHistory::Entry entry;
    entry.id = read.uuid(QStringLiteral("id"));
    entry.createdAt = read.date(QStringLiteral("createdAt"));
    entry.text = read.string(QStringLiteral("text"));
    entry.language = read.optionalString(QStringLiteral("language"));
    entry.audioFilename = read.optionalString(QStringLiteral("audioFilename"));
    entry.durationSeconds = read.optionalNumber(QStringLiteral("durationSeconds"));
    if (!read.ok()) {
        *error = read.error();
        return std::nullopt;
    }
    return entry;
}

}  // namespace

TranscriptHistory::TranscriptHistory(std::optional<QString> storagePath, LimitProvider limit)
    : storagePath_(storagePath ? *storagePath : defaultStoragePath()),
      limit_(limit ? std::move(limit) : LimitProvider([] { return PreferencesStore::shared().historyLimit(); })) {
    load();
}

QString TranscriptHistory::defaultStoragePath() {
    return QDir(DataLocation::rootDirectory()).filePath(QStringLiteral("history.json"));
}

QByteArray TranscriptHistory::encode(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& entry : entries) array.append(toJson(entry));
    return json::pretty(QJsonDocument(array));
}

void TranscriptHistory::load() {
    QFile file(storagePath_);
    if (!file.exists()) return;
    if (!QFileInfo(storagePath_).isFile()) {
        // A folder of the name is the user's: setting it aside would move it. Saves fail on it.
        Logger::error(QStringLiteral("History: ") + storagePath_ +
                      QStringLiteral(" is not a file; it is left as it is and the history cannot be saved"));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Not ours to overwrite blindly: it may hold transcripts we could not see.
        originalNeedsSettingAside_ = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull() || !document.isArray()) {
        Logger::error(QStringLiteral("History decode failed: ") +
                      (document.isNull() ? parseError.errorString() : QStringLiteral("the top level is not an array")));
        originalNeedsSettingAside_ = true;
        return;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        QString error;
        if (std::optional<Entry> entry = fromJson(array.at(i), &error)) {
            entries_.append(std::move(*entry));
        } else {
            Logger::error(QStringLiteral("History decode failed: entry %1: %2").arg(i).arg(error));
            originalNeedsSettingAside_ = true;
        }
    }
}

bool TranscriptHistory::setAsideOriginal() {
    if (!QFileInfo::exists(storagePath_)) return true;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = storagePath_ + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = storagePath_ + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // A copy keeps the file in place for readers; a file we may not read can still be renamed.
    if (!QFile::copy(storagePath_, aside) && !QFile::rename(storagePath_, aside)) {
        Logger::error(QStringLiteral("History save failed: cannot set the unreadable file aside to ") + aside);
        return false;
    }
    // QFile::copy gives the copy the original's bits; it holds transcripts all the same.
    PrivateFiles::tighten(aside, PrivateFiles::kFileMode);
    Logger::info(QStringLiteral("History: kept the earlier file as ") + aside);
    return true;
}

std::optional<QString> TranscriptHistory::save() {
    if (originalNeedsSettingAside_) {
        if (!setAsideOriginal()) return QStringLiteral("the unreadable file could not be set aside");
        originalNeedsSettingAside_ = false;
    }
    auto failure = writeFileAtomically(storagePath_, encode(entries_));
    if (failure) Logger::error(QStringLiteral("History save failed: ") + *failure);
    return failure;
}

std::optional<QString> TranscriptHistory::append(const Entry& entry) {
    entries_.prepend(entry);
    int limit = limit_();
    if (limit < 1) limit = 50;
    if (entries_.size() > limit) entries_.resize(limit);
    // A dictation is never lost to a failed save: it stays listed and goes into the next save.
    auto failure = save();
    unsaved_ = failure.has_value();
    NotificationCenter::defaultCenter().post(Notifications::TranscriptHistoryDidChange);
    return failure;
}

std::optional<QString> TranscriptHistory::clear() {
    QList<Entry> before = std::exchange(entries_, {});
    if (auto failure = save()) {
        // The file still holds them: what is listed stays what a launch would read, plus the
        // entries still waiting for a save.
        entries_ = std::move(before);
        return failure;
    }
    unsaved_ = false;
    NotificationCenter::defaultCenter().post(Notifications::TranscriptHistoryDidChange);
    return std::nullopt;
}

void TranscriptHistory::reload() {
    entries_.clear();
    originalNeedsSettingAside_ = false;
    unsaved_ = false;
    load();
    NotificationCenter::defaultCenter().post(Notifications::TranscriptHistoryDidChange);
}

void TranscriptHistory::copyToPasteboard(const Entry& entry, Pasteboard& pasteboard) {
    pasteboard.clearContents();
    pasteboard.setString(entry.text);
}

}  // namespace tv
