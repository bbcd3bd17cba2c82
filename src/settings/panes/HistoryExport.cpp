#include "settings/panes/HistoryExport.h"

#include "history/JsonSupport.h"
#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/panes/HistoryFormatting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

namespace {

QByteArray textBlock(const QDateTime& createdAt, const QString& body) {
    return (QLatin1Char('[') + mediumDateTime(createdAt) + QStringLiteral("]\n") + body).toUtf8();
}

template <class List, class Block>
QByteArray joinBlocks(const List& list, Block block) {
    QByteArray out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += block(list[i]);
    }
    return out;
}

}  // namespace

std::optional<HistoryExport> buildHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                                const QString& historyPath) {
    QDir().mkpath(metadataFolder);
    const QList<TranscriptMetadata> records = TranscriptMetadataStore::loadAll(metadataFolder);
    if (!records.isEmpty()) {
        if (format == HistoryExportFormat::Text) {
            return HistoryExport{int(records.size()), joinBlocks(records, [](const TranscriptMetadata& r) {
                                     return textBlock(r.createdAt, r.polishedText.isEmpty() ? r.rawText : r.polishedText);
                                 })};
        }
        QJsonArray array;
        for (const TranscriptMetadata& record : records) array.append(TranscriptMetadataStore::toJson(record));
        return HistoryExport{int(records.size()), json::pretty(QJsonDocument(array))};
    }
    // A fresh reader of the file, not the application's instance.
    const TranscriptHistory history(historyPath);
    const QList<TranscriptHistory::Entry>& entries = history.entries();
    if (entries.isEmpty()) return std::nullopt;
    if (format == HistoryExportFormat::Text) {
        return HistoryExport{int(entries.size()), joinBlocks(entries, [](const TranscriptHistory::Entry& e) {
                                 return textBlock(e.createdAt, e.text);
                             })};
    }
    return HistoryExport{int(entries.size()), TranscriptHistory::encode(entries)};
}

QString fileExtension(HistoryExportFormat format) {
    return format == HistoryExportFormat::Json ? QStringLiteral("json") : QStringLiteral("txt");
}

QString defaultExportFilename(HistoryExportFormat format, const QDateTime& now) {
    return QStringLiteral("talvaron-history-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QLatin1Char('.') + fileExtension(format);
}

QString savedStatus(int count, const QString& path) {
    return QStringLiteral("Saved %1 entr%2 to %3.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("y") : QStringLiteral("ies"))
        .arg(QFileInfo(path).fileName());
}

}  // namespace tv
