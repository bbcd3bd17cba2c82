// The History and Stats panes over 100,000 metadata files of about 40 words each:
//  - the export as JSON and as text, built and written on the GUI thread as the pane does it
//    (time, and the resident memory it adds at its peak), beside the bare loop that reads
//    every file and joins the bytes unparsed; the three in turns, median of 3 rounds, each run
//    checked to hold every file;
//  - the Stats pane's refresh through the application's loader: the longest gap between the
//    turns of a 1 ms timer on the GUI thread while the loader runs (until the totals count every
//    file), beside the same timer idle for as long, in turns, median of 3.
//   tv_bench_history_stats [WORK_FOLDER]   (default: a temporary folder, removed afterwards)
#include "BenchReport.h"
#include "HistoryCorpus.h"
#include "app/StatsLoader.h"
#include "base/AtomicFile.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/HistoryExport.h"
#include "settings/panes/StatsPane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in MiB ("VmHWM:" the peak, "VmRSS:" now).
double statusMiB(const QByteArray& field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Clears VmHWM, so that each measure sees its own peak, and returns the resident memory it starts
// from. The heap the last measure freed goes back to the system first; what the process still
// holds (a heap in pieces after an earlier side) is left out of the figure by measuring the peak
// above that start: whichever side ran before, each is given what it adds.
double resetPeak() {
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
    return statusMiB("VmRSS:");
}

struct Run {
    double ms = 0;
    double peak = 0;
};

Run measure(const std::function<void()>& work) {
    const double start = resetPeak();
    QElapsedTimer t;
    t.start();
    Run r;
    work();
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.peak = statusMiB("VmHWM:") - start;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The runs of one side of the export: times and peaks.
struct Side {
    std::vector<double> ms;
    std::vector<double> peak;
    void add(const Run& r) {
        ms.push_back(r.ms);
        peak.push_back(r.peak);
    }
};

// The longest gap between turns of a 1 ms timer until `finished` holds (or 10 minutes passed).
double longestGap(const std::function<void()>& start, const std::function<bool()>& finished) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    tick.start();
    QTimer::singleShot(0, start);
    while (!finished() && clock.elapsed() < 600'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp;
    // Nothing of the user's: the view model reads its settings from here.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
    constexpr int kFiles = 100000;
    // The folder name of the other history benchmarks, so one work folder serves all.
    const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(kFiles));
    if (tv::TranscriptMetadataStore::metadataFileCount(folder) != kFiles) {
        QDir(folder).removeRecursively();
        const tv::bench::WordMix mix;
        tv::bench::writeFolder(folder, kFiles, mix, QStringLiteral("quixotic"));
    }
    const QString out = work.filePath(QStringLiteral("history-export.out"));
    const QString noHistory = work.filePath(QStringLiteral("no-history.json"));

    const auto bareExport = [&](tv::bench::Work& exported) {
        QByteArray joined;
        int files = 0;
        for (const QString& path : tv::TranscriptMetadataStore::metadataFileURLs(folder).value_or(QStringList())) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            joined += f.readAll() + ",\n";
            ++files;
        }
        const bool written = !tv::writeFileAtomically(out, joined);
        exported.check(files == kFiles && written && QFileInfo(out).size() == joined.size(),
                   "the bare loop did not write every file");
    };
    const auto oursExport = [&](tv::HistoryExportFormat format, tv::bench::Work& exported) {
        const auto content = tv::buildHistoryExport(format, folder, noHistory);
        const bool written = content && !tv::writeFileAtomically(out, content->bytes);
        exported.check(written && content->count == kFiles && QFileInfo(out).size() == content->bytes.size(),
                   "the export did not write every transcript");
    };
    const std::pair<tv::HistoryExportFormat, const char*> formats[] = {{tv::HistoryExportFormat::Json, "JSON"},
                                                                       {tv::HistoryExportFormat::Text, "text"}};
    constexpr int kRounds = 3;
    Side bare;
    Side ours[2];
    tv::bench::Work exported;
    for (int round = 0; round < kRounds; ++round) {
        bare.add(measure([&] { bareExport(exported); }));
        for (int k = 0; k < 2; ++k) ours[k].add(measure([&] { oursExport(formats[k].first, exported); }));
        std::printf("round %d: bare read and join %.0f ms (peak %.0f MiB), JSON %.0f ms (%.0f MiB), text %.0f ms "
                    "(%.0f MiB), peaks above the start\n",
                    round + 1, bare.ms.back(), bare.peak.back(), ours[0].ms.back(), ours[0].peak.back(),
                    ours[1].ms.back(), ours[1].peak.back());
    }
    for (int k = 0; k < 2; ++k) {
        const std::string what = std::string("history export as ") + formats[k].second +
                                 " of 100000 metadata files (median of 3, in turns with the reference)";
        tv::bench::reportRow({.measure = what + ", on the GUI thread (ref. bare read and join)",
                              .ours = median(ours[k].ms),
                              .reference = median(bare.ms),
                              .referenceName = "bare read and join of the files",
                              .unit = "ms"},
                             exported);
        tv::bench::reportRow({.measure = what + ": resident memory added at the peak (ref. bare read and join)",
                              .ours = median(ours[k].peak),
                              .reference = median(bare.peak),
                              .referenceName = "bare read and join of the files",
                              .unit = "MiB"},
                             exported);
    }
    QFile::remove(out);

    tv::PreferencesViewModel vm;
    QObject owner;
    vm.onLoadStats = tv::makeStatsLoader(&owner, [&] { return std::optional(folder); }, {});
    std::vector<double> stalls, idles, loads;
    tv::bench::Work loaded;
    for (int round = 0; round < 3; ++round) {
        // A new pane each time: its totals start empty, and its first show refreshes.
        tv::StatsPane pane(vm);
        pane.resize(700, 600);
        QElapsedTimer loadClock;
        stalls.push_back(longestGap(
            [&] {
                loadClock.start();
                pane.show();
            },
            [&] { return pane.snapshot().entryCount == kFiles; }));
        loads.push_back(double(loadClock.nsecsElapsed()) / 1e6);
        loaded.check(pane.snapshot().entryCount == kFiles, "the totals did not count every file within 10 minutes");
        QElapsedTimer idleClock;
        idleClock.start();
        idles.push_back(
            longestGap([] {}, [&] { return idleClock.elapsed() >= qint64(std::max(loads.back(), 200.0)); }));
        std::printf("stats refresh %d: loaded in %.0f ms, longest GUI gap %.1f ms (idle timer %.1f ms)\n", round + 1,
                    loads.back(), stalls.back(), idles.back());
    }
    const double stall = median(stalls), idle = median(idles), loadMs = median(loads);
    tv::bench::reportRow({.measure = "stats refresh over 100000 metadata files: longest GUI stall (median of 3; ref. "
                                     "bare 1 ms timer idle as long)",
                          .ours = stall,
                          .reference = idle,
                          .referenceName = "the same 1 ms timer idle",
                          .unit = "ms",
                          .goal = "< 16 ms",
                          .met = stall < 16},
                         loaded);
    tv::bench::reportRow(
        {.measure = "stats refresh over 100000 metadata files: until the totals show (median of 3)", .ours = loadMs, .unit = "ms"},
        loaded);
    return 0;
}
