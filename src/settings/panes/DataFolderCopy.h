#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tv {

// What one copy of the data folder did, each list in the order of the old folder's listing.
struct DataFolderCopySummary {
    QStringList copied;
    // Something of the name was already there, or the entry is (or holds) the new folder itself.
    QStringList skipped;
    QList<std::pair<QString, QString>> failed;  // name, reason
};

// True when listing the folder works and finds at least one entry, hidden ones included.
bool folderHasContent(const QString& folder);

// Copies each top-level entry of `from` into `to` (made first, with its parents), a folder with
// all it holds. Nothing is removed from `from` or overwritten in `to`; an entry that already
// exists in `to` is skipped, and so is an entry that is or contains `to`, which would otherwise
// copy into itself until the disk fills. A failing entry does not stop the others.
DataFolderCopySummary copyDataFolder(const QString& from, const QString& to);

// The result alert's message and informative text.
QString copyResultMessage(const DataFolderCopySummary& summary);
QString copyResultDetails(const DataFolderCopySummary& summary, const QString& oldRoot);

}  // namespace tv
