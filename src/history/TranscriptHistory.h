#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace tv {

class Pasteboard;

// The recent transcripts, newest first, kept in "history.json" under the data root. The file is
// rewritten whole (atomically) on every change and trimmed to the history limit at append only.
// A failed save (a full disk, an unreadable file that cannot be set aside) leaves the file as it was.
// An append keeps its entry all the same (listed, posted, unsaved()) and the next save that succeeds
// writes it; a clear that cannot be saved puts the entries back. Every change that holds posts
// Notifications::TranscriptHistoryDidChange (no user info). GUI thread only.
//
// Loading decodes entry by entry: an entry that does not decode is skipped with one error line.
// When the load skipped anything, failed, or could not read the file, the file's original bytes
// are set aside ("history.json.unreadable-<UTC stamp>") before the first save replaces it.
class TranscriptHistory {
public:
    struct Entry {
        QUuid id;
        QDateTime createdAt;
        QString text;
        std::optional<QString> language;
        std::optional<QString> audioFilename;
        std::optional<double> durationSeconds;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Read at every append; the default is PreferencesStore::historyLimit() (below 1 reads as 50).
    using LimitProvider = std::function<int()>;

    // No path: defaultStoragePath(), resolved once here. Loads the file.
    explicit TranscriptHistory(std::optional<QString> storagePath = std::nullopt, LimitProvider limit = {});

    static QString defaultStoragePath();

    const QString& storagePath() const { return storagePath_; }
    const QList<Entry>& entries() const { return entries_; }
    // True while the entries hold an append the file does not.
    bool unsaved() const { return unsaved_; }

    // The failure of the save, if any; the entry is kept either way.
    std::optional<QString> append(const Entry& entry);
    std::optional<QString> clear();
    // Drops what it holds, saved or not, and reads the file again as at construction; writes
    // nothing. After Clear All: a link or folder left at the path is not ours to write.
    void reload();
    // Clears the clipboard, then offers the entry's text as plain text only.
    static void copyToPasteboard(const Entry& entry, Pasteboard& pasteboard);

    // The file format, for exports that write the same JSON.
    static QByteArray encode(const QList<Entry>& entries);

private:
    void load();
    std::optional<QString> save();
    bool setAsideOriginal();

    QString storagePath_;
    LimitProvider limit_;
    QList<Entry> entries_;
    bool originalNeedsSettingAside_ = false;
    bool unsaved_ = false;
};

}  // namespace tv
