// A launch over 100,000 transcripts, as the application starts its index: the GUI thread makes
// the index, which opens on its worker, and starts the background refresh, while a 1 ms timer
// stands for the hot keys, the tray and the shortcut verbs, a dictation's upsert runs every 50 ms,
// and an open search window is handed the index again after a rebuild (its recount and search run
// off the GUI thread). A search typed into that window runs on the GUI thread every 50 ms too; it
// is timed on its own and left out of the launch's GUI gaps.
//  - with the database gone, and with an index that does not know the one undecodable file (as
//    one written before such files were remembered): the longest gap between the timer's turns,
//    the longest typed search and upsert meanwhile, the time until the rebuilt index answers;
//  - the launch after it, the undecodable file remembered: the same, and whether it rebuilt;
//  - for reference, the same rebuild called on the GUI thread (how long that thread stands still).
//   tv_bench_index_launch [WORK_FOLDER]   (default: a temporary folder, removed afterwards)
#include "BenchReport.h"
#include "base/QueuedCall.h"
#include "HistoryCorpus.h"
#include "history/SearchHistoryViewModel.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

struct Launch {
    double openMs = 0;       // constructing the index on the GUI thread
    double longestGapMs = 0; // between two turns of the 1 ms timer, the typed searches left out
    double longestSearchMs = 0;  // a typed search, on the GUI thread
    double longestUpsertMs = 0;
    double readyMs = 0;      // from the start until the refresh is done and the window has its rows
    bool rebuilt = false;
    int rows = 0;
};

// `dictated`: a record of the folder, upserted again and again (its row is replaced, so the
// counts the next launch compares stay as they were).
Launch launch(const QString& db, const QString& folder, tv::TranscriptMetadata dictated) {
    Launch out;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 typedSinceLast = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        out.longestGapMs = std::max(out.longestGapMs, double(now - last - typedSinceLast) / 1e6);
        last = now;
        typedSinceLast = 0;
    });
    tick.start();

    // The open search window, given the index when a rebuild ends, as the application does.
    tv::SearchHistoryViewModel window(nullptr);
    window.setQuery(QStringLiteral("the"));
    int done = -1;
    bool windowHasRows = false;
    QObject::connect(&window, &tv::SearchHistoryViewModel::resultsChanged,
                     [&] { windowHasRows = !window.results().isEmpty(); });
    std::shared_ptr<tv::TranscriptSearchIndex> index;
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        t.start();
        index = std::make_shared<tv::TranscriptSearchIndex>(db, tv::TranscriptSearchIndex::Opening::InBackground);
        index->refreshInBackground(folder, [&, context = &window](bool rebuilt) {
            tv::queueCall(context, [&, rebuilt] {
                if (rebuilt) window.setIndexInBackground(index);
                done = rebuilt ? 1 : 0;
            });
        });
        out.openMs = double(t.nsecsElapsed()) / 1e6;
    });
    QTimer dictation;
    int n = 0;
    QObject::connect(&dictation, &QTimer::timeout, [&] {
        if (!index) return;
        QElapsedTimer t;
        t.start();
        index->search(QStringLiteral("the"), 100);
        typedSinceLast += t.nsecsElapsed();
        out.longestSearchMs = std::max(out.longestSearchMs, double(t.nsecsElapsed()) / 1e6);
        t.restart();
        dictated.polishedText = QStringLiteral("dictated again %1").arg(++n);
        index->upsert(dictated);
        out.longestUpsertMs = std::max(out.longestUpsertMs, double(t.nsecsElapsed()) / 1e6);
    });
    dictation.start(50);
    while (done < 0 || (done == 1 && !windowHasRows))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    out.readyMs = double(clock.nsecsElapsed()) / 1e6;
    tick.stop();
    dictation.stop();
    out.rebuilt = done == 1;
    out.rows = index->rowCount();
    return out;
}

void print(const char* label, const Launch& l) {
    std::printf("%-44s %8.1f %10.1f %10.1f %10.1f %10.0f %8s %7d\n", label, l.openMs, l.longestGapMs,
                l.longestSearchMs, l.longestUpsertMs, l.readyMs, l.rebuilt ? "yes" : "no", l.rows);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir temp;
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
    const tv::bench::WordMix mix;
    constexpr int kFiles = 100000;
    // The folder name HistorySearchBench uses, so one work folder serves both.
    const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(kFiles));
    const QString broken = QDir(folder).filePath("undecodable.json");
    QFile::remove(broken);
    if (tv::TranscriptMetadataStore::metadataFileCount(folder) != kFiles) {
        QDir(folder).removeRecursively();
        QElapsedTimer t;
        t.start();
        tv::bench::writeFolder(folder, kFiles, mix, QStringLiteral("quixotic"));
        std::printf("wrote %d metadata files in %.1f s\n", kFiles, double(t.elapsed()) / 1000);
    }
    const QString db = work.filePath("index-launch.sqlite");
    tv::TranscriptSearchIndex::removeFiles(db);
    QFile file(broken);
    if (!file.open(QIODevice::WriteOnly) || file.write("{\"id\": ") < 0) return 1;
    file.close();

    std::printf("launch over %d metadata files (one undecodable), ms\n", kFiles + 1);
    std::printf("%-44s %8s %10s %10s %10s %10s %8s %7s\n", "", "open", "longest", "longest", "longest", "ready",
                "rebuilt", "rows");
    std::printf("%-44s %8s %10s %10s %10s %10s %8s %7s\n", "", "", "GUI gap", "typed", "upsert", "after", "", "");
    std::optional<tv::TranscriptMetadata> dictated;
    for (const QString& path : tv::TranscriptMetadataStore::metadataFileURLs(folder).value_or(QStringList())) {
        QFile one(path);
        if (one.open(QIODevice::ReadOnly) && (dictated = tv::TranscriptMetadataStore::decode(one.readAll()))) break;
    }
    if (!dictated) return 1;
    const Launch missing = launch(db, folder, *dictated);
    print("index missing (rebuilt on a worker)", missing);
    {
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(db).constData(), &raw);
        sqlite3_exec(raw, "DELETE FROM transcripts_skipped;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    const Launch unknown = launch(db, folder, *dictated);
    print("index without the undecodable file", unknown);
    const Launch next = launch(db, folder, *dictated);
    print("next launch (the undecodable file known)", next);

    // The former way: the rebuild on the GUI thread.
    {
        tv::TranscriptSearchIndex index(db);
        QElapsedTimer t;
        t.start();
        index.reindexFromDisk(tv::TranscriptMetadataStore(folder, [] { return true; }));
        const double blockedMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("\nthe same rebuild on the GUI thread: it stands still %.0f ms\n", blockedMs);
        const std::pair<const char*, const Launch*> launches[] = {
            {"index missing", &missing}, {"index without the undecodable file", &unknown}, {"next launch", &next}};
        for (const auto& [label, l] : launches) {
            const std::string what = std::string("index launch over 100000 transcripts, ") + label;
            tv::bench::reportRow(what + ": longest GUI stall", l->longestGapMs, std::nullopt, "ms", "< 16 ms",
                                 l->longestGapMs < 16);
            // A search the user types stays on the GUI thread; left out of the stall above.
            tv::bench::reportRow(what + ": longest search typed meanwhile (GUI thread)", l->longestSearchMs,
                                 std::nullopt, "ms");
            // Rebuilt on the worker, it answers later than the rebuild on the GUI thread would;
            // the next launch must answer without one.
            if (l->rebuilt)
                tv::bench::reportRow(what + ": until the rebuilt index answers (ref. rebuild on the GUI thread)",
                                     l->readyMs, blockedMs, "ms");
            else
                tv::bench::reportRow(what + ": until the index answers, no rebuild", l->readyMs, std::nullopt, "ms");
        }
        if (next.rebuilt)
            tv::bench::reportRow("index launch: the next launch rebuilt again", std::nullopt, std::nullopt, "ms",
                                 "no rebuild", false);
    }
    QFile::remove(broken);
    tv::TranscriptSearchIndex::removeFiles(db);
    return 0;
}
