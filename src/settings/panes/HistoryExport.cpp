#include "settings/panes/HistoryExport.h"

#include "base/AtomicFile.h"
#include "base/PrivateFiles.h"
#include "history/JsonSupport.h"
#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/panes/HistoryFormatting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <deque>
#include <vector>

namespace tv {

namespace {

// A metadata file is a few kilobytes; one far larger is not one of ours and is not read whole.
constexpr qint64 kMaxRecordBytes = 16 * 1024 * 1024;
// Writes reach the file in pieces of this size.
constexpr qsizetype kWriteChunk = 256 * 1024;

using Sink = std::function<bool(QByteArrayView)>;

QByteArray textBlock(const QDateTime& createdAt, const QString& body) {
    return (QLatin1Char('[') + mediumDateTime(createdAt) + QStringLiteral("]\n") + body).toUtf8();
}

std::optional<TranscriptMetadata> readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    const qint64 size = file.size();
    if (size > kMaxRecordBytes) return std::nullopt;
    // As large as the file was found: a read asked for more sets aside that much first, and a
    // file that grew since reads cut short, and does not decode.
    return TranscriptMetadataStore::decode(file.read(size));
}

// One record as an element of the pretty-printed array, indented as the whole document would
// have it: the document of that one element without its brackets.
QByteArray jsonElement(const TranscriptMetadata& record) {
    const QByteArray whole = json::pretty(QJsonDocument(QJsonArray{TranscriptMetadataStore::toJson(record)}));
    // "[\n" element "\n]\n"
    return whole.mid(2, whole.size() - 5);
}

// The metadata files of a folder in export order (newest first, ties in the listing's order),
// holding no more than a date and a file name each: at 100,000 files a few megabytes, where the
// records themselves would take hundreds.
class RecordOrder {
public:
    explicit RecordOrder(const QString& folder) : folder_(folder) {
        // Regular files only: a pipe would hold the read forever.
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (!info.isFile() || info.suffix().toLower() != QLatin1String("json")) continue;
            items_.push_back({0, store(QFile::encodeName(info.fileName()))});
        }
    }

    qsizetype size() const { return qsizetype(items_.size()); }
    QString path(qsizetype i) const {
        const quint32 name = items_[size_t(i)].name;
        const quint32 at = name & ~kSuffixDropped;
        return folder_ + QLatin1Char('/') + QFile::decodeName(chunks_[at / kChunk].constData() + at % kChunk) +
               ((name & kSuffixDropped) ? QStringLiteral(".json") : QString());
    }

    // Reads every file once for its date; those that do not read drop out.
    bool sortByDate(HistoryExportControl* control, qint64 total) {
        size_t kept = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (control && control->cancel) return false;
            if (const std::optional<TranscriptMetadata> record = readRecord(path(qsizetype(i)))) {
                items_[kept] = items_[i];
                items_[kept++].createdMs = record->createdAt.toMSecsSinceEpoch();
            }
            if (control && control->onProgress) control->onProgress(qint64(i) + 1, total);
        }
        items_.resize(kept);
        // Names are stored in listing order, so their place breaks ties as a stable sort would,
        // without its buffer.
        std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
            return a.createdMs != b.createdMs ? a.createdMs > b.createdMs
                                              : (a.name & ~kSuffixDropped) < (b.name & ~kSuffixDropped);
        });
        return true;
    }

private:
    // Names go into fixed chunks, so the store never holds a grown copy beside the old one.
    static constexpr quint32 kChunk = 256 * 1024;
    static constexpr quint32 kSuffixDropped = 0x80000000u;

    quint32 store(QByteArray name) {
        // Nearly every name ends so; it is put back when the path is made.
        const bool dropped = name.endsWith(".json");
        if (dropped) name.chop(5);
        const qsizetype needed = name.size() + 1;  // NUL-terminated
        if (chunks_.empty() || chunks_.back().size() + needed > qsizetype(kChunk)) {
            chunks_.emplace_back();
            chunks_.back().reserve(kChunk);
        }
        QByteArray& chunk = chunks_.back();
        const quint32 at = quint32(chunks_.size() - 1) * kChunk + quint32(chunk.size());
        chunk.append(name).append('\0');
        return dropped ? at | kSuffixDropped : at;
    }

#pragma pack(push, 4)
    struct Item {
        qint64 createdMs;
        quint32 name;  // where the name starts (chunk * kChunk + offset), and kSuffixDropped
    };
#pragma pack(pop)
    QString folder_;
    std::deque<QByteArray> chunks_;
    std::vector<Item> items_;
};

struct Streamed {
    int count = 0;
    bool cancelled = false;
    bool sinkFailed = false;
};

// The export, piece by piece into `sink`; nothing reaches it when there is nothing to export.
Streamed streamExport(HistoryExportFormat format, const QString& metadataFolder, const QString& historyPath,
                      const Sink& sink, HistoryExportControl* control) {
    Streamed out;
    PrivateFiles::makeFolder(metadataFolder);
    RecordOrder order(metadataFolder);
    const qint64 total = 2 * qint64(order.size());
    if (!order.sortByDate(control, total)) {
        out.cancelled = true;
        return out;
    }
    const qint64 read = total / 2;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (control && control->cancel) {
            out.cancelled = true;
            return out;
        }
        // Gone or changed since it was read for its date: what it holds now, or nothing.
        if (const std::optional<TranscriptMetadata> record = readRecord(order.path(i))) {
            QByteArray piece;
            if (format == HistoryExportFormat::Text) {
                if (out.count > 0) piece = "\n\n";
                piece += textBlock(record->createdAt,
                                   record->polishedText.isEmpty() ? record->rawText : record->polishedText);
            } else {
                piece = out.count > 0 ? QByteArray(",\n") : QByteArray("[\n");
                piece += jsonElement(*record);
            }
            if (!sink(piece)) {
                out.sinkFailed = true;
                return out;
            }
            ++out.count;
        }
        if (control && control->onProgress) control->onProgress(read + i + 1, total);
    }
    if (out.count > 0) {
        if (format == HistoryExportFormat::Json && !sink("\n]\n")) out.sinkFailed = true;
        return out;
    }

    // A fresh reader of the file, not the application's instance; a few hundred entries at most.
    const TranscriptHistory history(historyPath);
    const QList<TranscriptHistory::Entry>& entries = history.entries();
    if (entries.isEmpty()) return out;
    QByteArray bytes;
    if (format == HistoryExportFormat::Text) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (i > 0) bytes += "\n\n";
            bytes += textBlock(entries[i].createdAt, entries[i].text);
        }
    } else {
        bytes = TranscriptHistory::encode(entries);
    }
    if (!sink(bytes)) out.sinkFailed = true;
    out.count = int(entries.size());
    return out;
}

}  // namespace

std::optional<HistoryExport> buildHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                                const QString& historyPath) {
    HistoryExport result;
    const Streamed streamed = streamExport(format, metadataFolder, historyPath,
                                           [&](QByteArrayView piece) {
                                               result.bytes += piece;
                                               return true;
                                           },
                                           nullptr);
    if (streamed.count == 0) return std::nullopt;
    result.count = streamed.count;
    return result;
}

bool historyHasEntries(const QString& metadataFolder, const QString& historyPath) {
    QDirIterator it(metadataFolder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile() && info.suffix().toLower() == QLatin1String("json") && readRecord(info.filePath()))
            return true;
    }
    return !TranscriptHistory(historyPath).entries().isEmpty();
}

HistoryExportOutcome writeHistoryExport(HistoryExportFormat format, const QString& metadataFolder,
                                        const QString& historyPath, const QString& target,
                                        HistoryExportControl* control) {
    HistoryExportOutcome outcome;
    // Made at the first piece: an export with nothing to write leaves no file.
    std::optional<AtomicFile> file;
    QByteArray buffer;
    const auto flush = [&]() -> bool {
        if (!file) {
            file.emplace(target);
            if ((outcome.failure = file->open())) return false;
        }
        if ((outcome.failure = file->write(buffer))) return false;
        buffer.clear();
        return true;
    };
    const Streamed streamed = streamExport(format, metadataFolder, historyPath,
                                           [&](QByteArrayView piece) {
                                               buffer += piece;
                                               return buffer.size() < kWriteChunk || flush();
                                           },
                                           control);
    if (streamed.cancelled) {
        outcome.cancelled = true;
        return outcome;  // the temporary file goes with `file`
    }
    if (streamed.sinkFailed) return outcome;
    if (streamed.count == 0) return outcome;
    if (!flush()) return outcome;
    if ((outcome.failure = file->commit())) return outcome;
    outcome.count = streamed.count;
    return outcome;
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
