// A launch over 100,000 transcripts, as the application starts its index: the GUI thread makes
// the index, which opens on its worker, and starts the background refresh, while a 1 ms timer
// stands for the hot keys, the tray and the shortcut verbs, a dictation's upsert runs every 50 ms,
// and an open search window is handed the index again after a rebuild (its recount and search run
// off the GUI thread). Every 50 ms a search is typed into that window too, delivered at once as
// its pause would deliver it: the user waits for it as for any other stall, so the gap holds it.
//  - with the database gone, and with an index that does not know the one undecodable file (as
//    one written before such files were remembered): the longest gap between the timer's turns,
//    the longest that the GUI thread spent on a typed search (and on an upsert) meanwhile, and the
//    time until the rebuilt index answers with every transcript; every typed search must have been
//    answered, the last one with the index's rows for its text;
//  - the launch after it, the undecodable file remembered: the same, and that it did not rebuild;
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
    double longestGapMs = 0; // between two turns of the 1 ms timer
    double longestSearchMs = 0;  // the GUI thread's part of a typed search
    double longestUpsertMs = 0;
    double readyMs = 0;      // from the start until the refresh is done and the window has its rows
    bool rebuilt = false;
    bool answered = false;  // the refresh ended in time and the window had its rows
    int rows = 0;
    int typed = 0;
    int typedWhileBusy = 0;
    bool lastAnswerRight = false;  // the window shows the index's rows for the last text typed
};

// The longest a launch may take before it counts as failed.
constexpr qint64 kLaunchLimitMs = 600'000;

QStringList polished(const QList<tv::TranscriptSearchIndex::SearchResult>& rows) {
    QStringList texts;
    for (const auto& r : rows) texts << r.id + r.polishedText;
    return texts;
}

// `dictated`: a record of the folder, upserted again and again (its row is replaced, so the
// counts the next launch compares stay as they were).
Launch launch(const QString& db, const QString& folder, tv::TranscriptMetadata dictated) {
    Launch out;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        out.longestGapMs = std::max(out.longestGapMs, double(now - last) / 1e6);
        last = now;
    });
    tick.start();

    // The open search window, given the index when a rebuild ends, as the application does.
    tv::SearchHistoryViewModel window(nullptr);
    auto* pause = window.findChild<QTimer*>(QStringLiteral("searchDebounce"));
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
                // Rows that count are the ones found after the refresh.
                windowHasRows = false;
                if (rebuilt) window.setIndexInBackground(index);
                done = rebuilt ? 1 : 0;
            });
        });
        out.openMs = double(t.nsecsElapsed()) / 1e6;
        window.setIndex(index);
    });
    QTimer dictation;
    int n = 0;
    QObject::connect(&dictation, &QTimer::timeout, [&] {
        if (!index) return;
        // Typed, then delivered as the pause would deliver it, all on this thread.
        const bool busy = index->isBusy();
        QElapsedTimer t;
        t.start();
        window.setQuery(++out.typed % 2 ? QStringLiteral("the") : QStringLiteral("and"));
        pause->stop();
        if (!QMetaObject::invokeMethod(pause, "timeout")) {
            std::fprintf(stderr, "the search window's pause could not be ended\n");
            std::abort();
        }
        out.longestSearchMs = std::max(out.longestSearchMs, double(t.nsecsElapsed()) / 1e6);
        if (busy) ++out.typedWhileBusy;
        t.restart();
        dictated.polishedText = QStringLiteral("dictated again %1").arg(++n);
        index->upsert(dictated);
        out.longestUpsertMs = std::max(out.longestUpsertMs, double(t.nsecsElapsed()) / 1e6);
    });
    dictation.start(50);
    const auto ready = [&] { return done == 0 || (done == 1 && windowHasRows); };
    while (!ready() && clock.elapsed() < kLaunchLimitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    out.readyMs = double(clock.nsecsElapsed()) / 1e6;
    // What ran after the timer's last turn (the answer that ended the wait) counts too.
    out.longestGapMs = std::max(out.longestGapMs, double(clock.nsecsElapsed() - last) / 1e6);
    tick.stop();
    dictation.stop();
    out.answered = ready();
    out.rebuilt = done == 1;
    out.rows = index ? index->rowCount() : 0;
    // The last typed search's answer may still be on its way: it must come, and be the index's.
    if (index) {
        const QStringList expected = polished(index->search(window.query(), tv::SearchHistoryViewModel::kResultLimit));
        QElapsedTimer wait;
        wait.start();
        while (polished(window.results()) != expected && wait.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        out.lastAnswerRight = !expected.isEmpty() && polished(window.results()) == expected;
    }
    return out;
}

void print(const char* label, const Launch& l) {
    std::printf("%-44s %8.1f %10.1f %10.1f %10.1f %10.0f %8s %7d %5d/%d\n", label, l.openMs, l.longestGapMs,
                l.longestSearchMs, l.longestUpsertMs, l.readyMs, l.rebuilt ? "yes" : "no", l.rows, l.typedWhileBusy,
                l.typed);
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
    std::printf("%-44s %8s %10s %10s %10s %10s %8s %7s %s\n", "", "open", "longest", "longest", "longest", "ready",
                "rebuilt", "rows", "typed");
    std::printf("%-44s %8s %10s %10s %10s %10s %8s %7s %s\n", "", "", "GUI gap", "typed", "upsert", "after", "", "",
                "busy/all");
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
        tv::bench::Work reference;
        reference.check(index.rowCount() == kFiles, "the rebuild on the GUI thread did not index every transcript");
        std::printf("\nthe same rebuild on the GUI thread: it stands still %.0f ms\n", blockedMs);
        struct Case {
            const char* label;
            const Launch* launch;
            bool rebuilds;
        };
        for (const Case& c : {Case{"index missing", &missing, true}, Case{"index without the undecodable file", &unknown, true},
                              Case{"next launch", &next, false}}) {
            const Launch& l = *c.launch;
            // Every launch must answer with every transcript, rebuilt when the index was stale only.
            tv::bench::Work launched;
            launched.check(l.answered, "the index did not answer within 10 minutes");
            launched.check(l.rows == kFiles, "the index holds " + std::to_string(l.rows) + " rows, not every transcript");
            launched.check(l.rebuilt == c.rebuilds, c.rebuilds ? "the stale index was not rebuilt" : "it rebuilt again");
            const std::string what = std::string("index launch over 100000 transcripts, ") + c.label;
            launched.check(l.lastAnswerRight, "the window did not show the index's rows for the last text typed");
            if (c.rebuilds)
                launched.check(l.typedWhileBusy > 0, "no search was typed while the index rebuilt");
            tv::bench::reportRow({.measure = what + ": longest GUI stall, the typed searches included",
                                  .ours = l.longestGapMs,
                                  .unit = "ms",
                                  .goal = "< 16 ms",
                                  .met = l.longestGapMs < 16},
                                 launched);
            tv::bench::reportRow({.measure = what + ": longest search typed meanwhile (GUI thread)",
                                  .ours = l.longestSearchMs,
                                  .unit = "ms",
                                  .goal = "< 16 ms",
                                  .met = l.longestSearchMs < 16},
                                 launched);
            // Rebuilt on the worker, it answers later than the rebuild on the GUI thread would;
            // the next launch must answer without one.
            if (c.rebuilds) {
                tv::bench::Work both = launched;
                both.check(reference.done(), reference.why());
                tv::bench::reportRow({.measure = what + ": until the rebuilt index answers (ref. rebuild on the GUI thread)",
                                      .ours = l.readyMs,
                                      .reference = blockedMs,
                                      .referenceName = "the same rebuild on the GUI thread",
                                      .unit = "ms"},
                                     both);
            } else {
                tv::bench::reportRow(
                    {.measure = what + ": until the index answers, no rebuild", .ours = l.readyMs, .unit = "ms"}, launched);
            }
        }
    }
    QFile::remove(broken);
    tv::TranscriptSearchIndex::removeFiles(db);
    return 0;
}
