// The History and Stats panes over 100,000 metadata files of about 40 words each:
//  - the export as JSON and as text, built and written on the GUI thread as the pane does it
//    (time, and the process's peak resident memory during it), beside the bare loop that reads
//    every file and joins the bytes unparsed;
//  - the Stats pane's refresh through the application's loader: the longest gap between the
//    turns of a 1 ms timer on the GUI thread while the loader runs, beside the same timer idle.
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
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// VmHWM, after clearing it, so that each measure sees its own peak.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

struct Run {
    double ms = 0;
    double peak = 0;
    qint64 bytes = 0;
};

Run measure(const std::function<qint64()>& work) {
    resetPeak();
    QElapsedTimer t;
    t.start();
    Run r;
    r.bytes = work();
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.peak = peakMiB();
    return r;
}

// The longest gap between turns of a 1 ms timer until `finished` holds.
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
    while (!finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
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

    const Run bare = measure([&] {
        QByteArray joined;
        for (const QString& path : tv::TranscriptMetadataStore::metadataFileURLs(folder).value_or(QStringList())) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) joined += f.readAll() + ",\n";
        }
        if (tv::writeFileAtomically(out, joined)) std::abort();
        return qint64(joined.size());
    });
    std::printf("bare read and join of %d files: %.0f ms, peak %.0f MiB, %lld bytes\n", kFiles, bare.ms, bare.peak,
                static_cast<long long>(bare.bytes));
    for (const auto& [format, name] : {std::pair{tv::HistoryExportFormat::Json, "JSON"},
                                       std::pair{tv::HistoryExportFormat::Text, "text"}}) {
        const Run ours = measure([&, format = format] {
            const auto content = tv::buildHistoryExport(format, folder, noHistory);
            if (!content || content->count != kFiles || tv::writeFileAtomically(out, content->bytes)) std::abort();
            return qint64(content->bytes.size());
        });
        std::printf("export as %s: %.0f ms, peak %.0f MiB, %lld bytes\n", name, ours.ms, ours.peak,
                    static_cast<long long>(ours.bytes));
        const std::string what = std::string("history export as ") + name + " of 100000 metadata files";
        tv::bench::reportRow(what + ", on the GUI thread (ref. bare read and join)", ours.ms, bare.ms, "ms");
        tv::bench::reportRow(what + ": peak resident memory (ref. bare read and join)", ours.peak, bare.peak, "MiB");
    }
    QFile::remove(out);

    tv::PreferencesViewModel vm;
    QObject owner;
    vm.onLoadStats = tv::makeStatsLoader(&owner, [&] { return std::optional(folder); }, {});
    tv::StatsPane pane(vm);
    pane.resize(700, 600);
    QElapsedTimer loadClock;
    const double stall = longestGap(
        [&] {
            loadClock.start();
            pane.show();  // refreshes
        },
        [&] { return pane.snapshot().entryCount == kFiles; });
    const double loadMs = double(loadClock.nsecsElapsed()) / 1e6;
    QElapsedTimer idleClock;
    idleClock.start();
    const double idle = longestGap([] {}, [&] { return idleClock.elapsed() >= qint64(std::max(loadMs, 200.0)); });
    std::printf("stats refresh: loaded in %.0f ms, longest GUI gap %.1f ms (idle timer %.1f ms)\n", loadMs, stall,
                idle);
    tv::bench::reportRow("stats refresh over 100000 metadata files: longest GUI stall (ref. bare 1 ms timer)", stall,
                         idle, "ms", "< 16 ms", stall < 16);
    tv::bench::reportRow("stats refresh over 100000 metadata files: until the totals show", loadMs, std::nullopt,
                         "ms");
    return 0;
}
