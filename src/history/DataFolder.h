#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// The data folder as ours: the marker that says we may use it, the names of what we write there,
// and the two operations that must touch nothing else (tightening modes, clearing).
namespace DataFolder {

// A hidden file at the top of every folder we use.
inline constexpr const char* kMarkerName = ".talvaron-data";

// A recording name AudioArchive gives ("2025-01-31T09-05-07.123-AB12.wav").
bool isRecordingName(const QString& name);
// A metadata file name TranscriptMetadataStore gives: a recording's base name or an upper-case id.
bool isMetadataName(const QString& name);

bool isMarked(const QString& root);

// Why `folder` may not become the data folder, or none: it must be missing, empty, or ours (its
// marker). Reads only.
std::optional<QString> refusalToUse(const QString& folder);

// Makes the folder (0700) when missing and marks it when it has no marker (a folder an earlier
// version used has none), then tightens the folder and our files at its top to 0700/0600. Our
// recordings and metadata files are tightened on a pool thread: there may be many thousands.
// Returns the failure when the folder could not be made or marked.
std::optional<QString> prepare(const QString& root);

struct ClearOutcome {
    QStringList cleared;  // labels, in the fixed order
    QStringList failed;   // labels
    QStringList left;     // what was not ours, relative to the root, folders ending in "/"
};

// Deletes what we wrote: recordings of our naming in "audio", our metadata files in
// "transcripts", the index with its journal files, the history, vocabulary, word replacements and
// shadow learning files with the copies set aside from them; each folder only when it is empty
// after. Symbolic links are not followed and not removed. The index must be closed first.
ClearOutcome clear(const QString& root);

// "Cleared: …." / "Cleared …. Failed: …." / "Nothing to delete.", then what was left.
QString summary(const ClearOutcome& outcome);

}  // namespace DataFolder
}  // namespace tv
