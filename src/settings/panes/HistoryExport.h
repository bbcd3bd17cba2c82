#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace tv {

enum class HistoryExportFormat { Json, Text };

// What an export writes: every metadata record of `metadataFolder` (made, 0700, when missing), newest
// first, or, when there is none, the entries of the history file at `historyPath`.
struct HistoryExport {
    int count = 0;
    QByteArray bytes;
};

// From another thread into a running export: `cancel` stops it before its next file, and
// `onProgress` (called on the exporting thread) tells how far it is. Reading and writing each
// visit every file once, so `total` is twice the files.
struct HistoryExportControl {
    std::atomic<bool> cancel{false};
    std::function<void(qint64 done, qint64 total)> onProgress;
};

// None when both sources are empty. Reads every file on the calling thread.
std::optional<HistoryExport> buildHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                                const QString& historyPath);

// True when an export would write something; stops at the first record that reads.
bool historyHasEntries(const QString& metadataFolder, const QString& historyPath);

// The export streamed into `target`: the records are read one at a time and written as they come,
// so memory holds one record and the order (a date and a name per file), not the whole output.
// The file is whole or not there: a failure or a cancel leaves what was at `target` as it was and
// no temporary file. `count` 0 without a failure means there was nothing to export (and nothing
// was written).
struct HistoryExportOutcome {
    int count = 0;
    bool cancelled = false;
    std::optional<QString> failure;
};
HistoryExportOutcome writeHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                        const QString& historyPath, const QString& target,
                                        HistoryExportControl* control = nullptr);

QString fileExtension(HistoryExportFormat format);
// "talvaron-history-yyyyMMdd-HHmmss.<extension>" in local time.
QString defaultExportFilename(HistoryExportFormat format, const QDateTime& now = QDateTime::currentDateTime());
// "Saved 1 entry to x.json."
QString savedStatus(int count, const QString& path);

}  // namespace tv
