// The playground's transcript picker over an index of 100,000 transcripts: the read one opening
// of the sheet makes (the store's reader, latest(50)), median of 30, beside the same statement
// stepped through the SQLite C API and materialised the same way, the two in turns, every run's
// rows checked against the first. The reference runs the index's own statement and its snippet():
// the ratio is what the store and the index wrap around them, not how fast the statement is.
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
#include <functional>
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
    const std::function<tv::bench::Rows()> bare = [raw, limit] {
        return tv::bench::stepAll(raw, tv::search_index_sql::kLatestByKeys, {}, limit, QString());
    };
    // Each opening makes its reader on the GUI thread and runs it once.
    const std::function<tv::bench::Rows()> ours = [&store, limit] { return store.transcriptReader(limit)(); };
    const tv::bench::Rows expected = bare();
    tv::bench::Work same;
    same.check(expected.size() == limit, "the bare query found fewer rows than the limit");
    const auto [oursMs, bareMs] = tv::bench::alternatedMediansMs<tv::bench::Rows>(
        kRuns, ours, bare, [&](const tv::bench::Rows& a, const tv::bench::Rows& b) {
            same.check(a == expected, "the picker's rows differ from the bare query's");
            same.check(b == expected, "the bare query gave other rows");
        });
    sqlite3_close(raw);
    std::printf("  picker %.3f ms, bare query %.3f ms\n", oursMs, bareMs);
    tv::bench::reportRow({.measure = "playground picker: latest(50) at 100000 rows (median of 30; ref. the index's "
                                     "statement and snippet() on the C API: wrapper overhead only)",
                          .ours = oursMs,
                          .reference = bareMs,
                          .referenceName = "the index's own latest statement on the C API",
                          .unit = "ms",
                          .goal = "< 30 ms",
                          .met = oursMs < 30},
                         same);
    return 0;
}
