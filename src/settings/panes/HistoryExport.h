#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tv {

enum class HistoryExportFormat { Json, Text };

// What an export writes: every metadata record of `metadataFolder` (created when missing), or,
// when there is none, the entries of the history file at `historyPath`.
struct HistoryExport {
    int count = 0;
    QByteArray bytes;
};

// None when both sources are empty. Reads every file on the calling thread.
std::optional<HistoryExport> buildHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                                const QString& historyPath);

QString fileExtension(HistoryExportFormat format);
// "talvaron-history-yyyyMMdd-HHmmss.<extension>" in local time.
QString defaultExportFilename(HistoryExportFormat format, const QDateTime& now = QDateTime::currentDateTime());
// "Saved 1 entry to x.json."
QString savedStatus(int count, const QString& path);

}  // namespace tv
