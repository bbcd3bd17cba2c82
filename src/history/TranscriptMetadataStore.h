#pragma once

#include "history/TranscriptMetadata.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace tv {

// One JSON file per dictation in a folder ("transcripts" under the data root by default), never
// pruned. The file is named after the recording without its last extension
// ("…02.517-AB12.wav" → "…02.517-AB12.json"), else after the record's upper-case id.
//
// save() runs on the GUI thread; the static readers keep no state and may run on any thread
// (files are replaced atomically, so a reader sees each file whole).
class TranscriptMetadataStore {
public:
    // Asked at every save; the default reads PreferencesStore::writeTranscriptMetadata().
    using EnabledProvider = std::function<bool()>;

    // The user-info key of Notifications::TranscriptMetadataDidChange: the saved record
    // (QVariant holding a TranscriptMetadata).
    static inline const QString kRecordUserInfoKey = QStringLiteral("record");

    // No folder: defaultDirectory(), resolved once here. Creates the folder (failure ignored).
    explicit TranscriptMetadataStore(std::optional<QString> directory = std::nullopt, EnabledProvider enabled = {});

    static QString defaultDirectory();
    const QString& directory() const { return directory_; }

    // The written file's path, or none when writing is off (nothing written, posted or logged) or
    // failed (logged). Re-creates the folder when it was deleted. Posts the change with the record.
    std::optional<QString> save(const TranscriptMetadata& record) const;

    // Every readable record of the folder, newest first (a stable sort: ties keep the listing
    // order). Unreadable files are skipped without a log line, and so is any entry that is not a
    // regular file (a FIFO, a folder) or is larger than kMaxFileBytes.
    static QList<TranscriptMetadata> loadAll(const QString& directory);
    QList<TranscriptMetadata> loadAll() const { return loadAll(directory_); }

    // A larger file is not read: an hour of dictation writes a few hundred kilobytes.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    // One file as loadAll reads it: its name in the folder, its size and modification time when
    // read, and its record when it decodes.
    struct ScannedFile {
        QString name;
        qint64 size = 0;
        qint64 modifiedMs = 0;
        std::optional<TranscriptMetadata> record;
    };
    // Every file loadAll would try, in the listing's order. When `stop` turns true the files not
    // yet read are left out.
    static QList<ScannedFile> scan(const QString& directory, const std::atomic<bool>* stop = nullptr);

    // One file as loadAll reads it: none when it is not a regular file, too large or undecodable.
    static std::optional<TranscriptMetadata> loadFile(const QString& path);

    // The files loadAll would try: 0 when the folder cannot be listed.
    static int metadataFileCount(const QString& directory);
    int metadataFileCount() const { return metadataFileCount(directory_); }

    // Direct entries whose extension is "json" in any letter case, hidden ones included, in the
    // listing's order; none when the folder cannot be listed.
    static std::optional<QStringList> metadataFileURLs(const QString& directory);

    // The name a record is saved under.
    static QString fileName(const TranscriptMetadata& record);

    // The file format, for exports that write the same JSON.
    static QJsonObject toJson(const TranscriptMetadata& record);
    static QByteArray encode(const TranscriptMetadata& record);
    static std::optional<TranscriptMetadata> decode(const QByteArray& bytes);

private:
    static std::optional<QFileInfoList> metadataFiles(const QString& directory);

    QString directory_;
    EnabledProvider enabled_;
};

}  // namespace tv
