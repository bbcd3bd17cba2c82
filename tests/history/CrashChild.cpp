// Records dictations through the three stores until it is killed, printing one line after each
// completed write: "H <n> <history id>", "M <n> <record id>", "I <n> <record id>".
//   tv_history_crash_child DATA_ROOT FIRST_NUMBER HISTORY_LIMIT
#include "config/Uuid.h"
#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const int first = QByteArray(argv[2]).toInt();
    const int limit = QByteArray(argv[3]).toInt();

    tv::TranscriptHistory history(root.filePath("history.json"), [limit] { return limit; });
    tv::TranscriptMetadataStore store(root.filePath("transcripts"), [] { return true; });
    tv::TranscriptSearchIndex index(root.filePath("index.sqlite"));
    const QStringList words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
    auto* random = QRandomGenerator::global();

    for (int n = first;; ++n) {
        QString text;
        for (int w = 0, count = 5 + random->bounded(40); w < count; ++w) text += words[random->bounded(words.size())] + ' ';
        const QString audio = QStringLiteral("2024-03-04T09-15-02.%1-%2.wav").arg(n, 6, 10, QLatin1Char('0')).arg(n);
        const QDateTime now = QDateTime::currentDateTimeUtc();

        const tv::TranscriptHistory::Entry entry{QUuid::createUuid(), now, text, "en", audio, 1.5};
        history.append(entry);
        std::printf("H %d %s\n", n, qPrintable(tv::uuidString(entry.id)));
        std::fflush(stdout);

        tv::TranscriptMetadata record;
        record.id = QUuid::createUuid();
        record.createdAt = now;
        record.audioFilename = audio;
        record.rawText = text;
        record.polishedText = text.trimmed();
        record.polisherKind = "none";
        record.modelName = "whisper-base";
        record.segments = {{0, 1.5, text}};
        if (!store.save(record)) return 3;
        std::printf("M %d %s\n", n, qPrintable(tv::uuidString(record.id)));
        std::fflush(stdout);

        if (!index.upsert(record)) return 4;
        std::printf("I %d %s\n", n, qPrintable(tv::uuidString(record.id)));
        std::fflush(stdout);
    }
}
