#pragma once

#include "base/NotificationCenter.h"
#include "history/TranscriptMetadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv::test {

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

inline TranscriptMetadata record(const QString& polished, const QString& raw = {}, const char* createdAt = "2024-03-04T09:15:02Z",
                                 std::optional<QString> audioFilename = std::nullopt) {
    TranscriptMetadata r;
    r.id = QUuid::createUuid();
    r.createdAt = utc(createdAt);
    r.audioFilename = std::move(audioFilename);
    r.rawText = raw;
    r.polishedText = polished;
    r.polisherKind = QStringLiteral("none");
    r.modelName = QStringLiteral("whisper-base");
    return r;
}

// Counts the posts of one notification and keeps the last user info.
class NotificationSpy {
public:
    explicit NotificationSpy(const QString& name)
        : observer_(NotificationCenter::defaultCenter(),
                    NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                        ++count;
                        lastUserInfo = n.userInfo;
                    })) {}
    int count = 0;
    QVariantMap lastUserInfo;

private:
    ScopedObserver observer_;
};

}  // namespace tv::test
