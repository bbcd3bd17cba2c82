// The playground's transcript picker over an index of 100,000 transcripts: the read one opening
// of the sheet makes (the store's reader, latest(50)), median of 30, beside the same statement
// stepped through the SQLite C API and materialised the same way.
//   tv_bench_playground_picker [WORK_FOLDER]   (default: a temporary folder, removed afterwards)
// The work folder is the one the history benchmarks share: its 100,000 metadata files and their
// index are reused when present.
#include "BenchReport.h"
#include "HistoryCorpus.h"
#include "IndexBenchSupport.h"
#include "history/SearchIndexStatements.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"
#include "settings/PlaygroundStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
    constexpr int kRows = 100000;
    constexpr int kRuns = 30;
    const int limit = 50;

    const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(kRows));
    const QString dbPath = work.filePath(QStringLiteral("index-%1.sqlite").arg(kRows));
    if (tv::TranscriptSearchIndex(dbPath).rowCount() < kRows) {
        if (tv::TranscriptMetadataStore::metadataFileCount(folder) != kRows) {
            QDir(folder).removeRecursively();
            tv::bench::writeFolder(folder, kRows, tv::bench::WordMix(), QStringLiteral("quixotic"));
        }
        tv::TranscriptSearchIndex::removeFiles(dbPath);
        tv::TranscriptSearchIndex(dbPath).reindexFromDisk(tv::TranscriptMetadataStore(folder, [] { return true; }));
    }

    auto index = std::make_shared<tv::TranscriptSearchIndex>(dbPath);
    const tv::PlaygroundStore store({}, [index] { return index; });
    std::printf("picker read over %d rows, limit %d, median of %d\n", index->rowCount(), limit, kRuns);

    sqlite3* raw = nullptr;
    sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    const auto bare = [raw, limit] {
        return tv::bench::stepAll(raw, tv::search_index_sql::kLatestByKeys, {}, limit, QString());
    };
    // Each opening makes its reader on the GUI thread and runs it once.
    const auto ours = [&store, limit] { return store.transcriptReader(limit)(); };
    const bool same = ours() == bare() && ours().size() == limit;
    if (!same) std::printf("  the bare query's rows DIFFER from the picker's\n");
    const auto [oursMs, bareMs] = tv::bench::alternatedMediansMs(kRuns, [&] { ours(); }, [&] { bare(); });
    sqlite3_close(raw);
    std::printf("  picker %.3f ms, bare query %.3f ms\n", oursMs, bareMs);
    tv::bench::reportRow("playground picker: latest(50) at 100000 rows (median of 30; ref. bare SQLite query)", oursMs,
                         bareMs, "ms", "< 30 ms", same && oursMs < 30);
    return 0;
}
