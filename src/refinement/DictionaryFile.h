#pragma once

#include "base/AtomicFile.h"

#include <QDateTime>
#include <QString>
#include <QList>
#include <QStringList>

#include <optional>

namespace tv {

// The line file under each of the three dictionaries: UTF-8, any Unicode line separator, lines
// trimmed of spaces and tabs, empty and "#" lines skipped, written whole and atomically as a
// fixed header, an empty line and one item per line. A file that exists but cannot be read is
// moved aside before the next write, never overwritten. GUI thread only; no open file is held.
class DictionaryFile {
public:
    DictionaryFile(QString path, QStringList headerLines, QString defaultText);

    const QString& path() const { return path_; }

    // Reads the file now: its content lines, or an empty list when it is missing or cannot be
    // read or decoded. Records the file's modification time either way.
    QStringList load();
    // The file's modification time differs from the recorded one (absent on one side counts).
    bool changedSinceLoad() const;
    // Rewrites the file with the header and these items; records the new modification time.
    // A failure is logged and given back; the file stays whole as it was.
    std::optional<QString> write(const QStringList& items);
    // Writes the default text when nothing exists at the path; records nothing.
    void ensureExists() const;

    std::optional<QDateTime> lastLoadedModificationTime() const { return lastLoaded_; }
    std::optional<QDateTime> currentModificationTime() const { return modificationTime(path_); }
    // The name an unreadable file was moved to by the last write, if that write moved one.
    const std::optional<QString>& setAsideByLastWrite() const { return setAside_; }

    static std::optional<QDateTime> modificationTime(const QString& path);
    // Lines of the text: split at every Unicode line separator, trimmed, empty and "#" lines left out.
    static QStringList contentLines(const QString& text);
    // Spaces (Unicode space separators) and tabs off both ends; line breaks stay.
    static QString trimSpacesAndTabs(const QString& text);
    static bool isLineSeparator(char16_t c);
    static bool holdsLineSeparator(const QString& text);

private:
    QString path_;
    QStringList header_;
    QString defaultText_;
    std::optional<QDateTime> lastLoaded_;
    // The last load found a file it could not read or decode.
    bool unreadable_ = false;
    std::optional<QString> setAside_;
};

// A dictionary object over one line file: the items as last loaded or set, each line parsed on
// reading and serialized on writing; a line that does not parse is dropped.
template <typename Item>
class DictionaryList {
public:
    DictionaryList(const DictionaryList&) = delete;
    DictionaryList& operator=(const DictionaryList&) = delete;

    const QString& filePath() const { return file_.path(); }
    // Re-reads the file whatever its modification time.
    void reload() {
        items_.clear();
        for (const QString& line : file_.load())
            if (auto item = parse_(line)) items_.append(std::move(*item));
    }
    void reloadIfChanged() {
        if (file_.changedSinceLoad()) reload();
    }
    // Writes the default file when nothing is there, and gives the path.
    QString ensureFileExists() {
        file_.ensureExists();
        return file_.path();
    }
    std::optional<QDateTime> lastLoadedModificationTime() const { return file_.lastLoadedModificationTime(); }
    std::optional<QDateTime> currentModificationTime() const { return file_.currentModificationTime(); }
    const std::optional<QString>& setAsideByLastWrite() const { return file_.setAsideByLastWrite(); }

protected:
    using Parse = std::optional<Item> (*)(const QString&);
    using Serialize = QString (*)(const Item&);

    DictionaryList(QString path, QStringList header, QString defaultText, Parse parse, Serialize serialize)
        : file_(std::move(path), std::move(header), std::move(defaultText)), parse_(parse), serialize_(serialize) {
        reload();
    }
    ~DictionaryList() = default;

    // Keeps the items as given, then rewrites the file; the failure of the write, if any.
    std::optional<QString> store(const QList<Item>& items) {
        items_ = items;
        QStringList lines;
        lines.reserve(items_.size());
        for (const Item& item : std::as_const(items_)) lines.append(serialize_(item));
        return file_.write(lines);
    }

    QList<Item> items_;

private:
    DictionaryFile file_;
    Parse parse_;
    Serialize serialize_;
};

// Renames an unreadable file to "<name>.unreadable-<UTC time>" beside it and logs where it went;
// gives the new file name. None (and an error line) when it could not be moved.
std::optional<QString> moveUnreadableAside(const QString& path, const QString& owner);

}  // namespace tv
