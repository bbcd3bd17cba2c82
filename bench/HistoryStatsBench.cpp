// The History and Stats panes over 100,000 metadata files of about 40 words each:
//  - the export as JSON and as text, streamed into the file as the pane's worker does it (time,
//    and the resident memory it adds at its peak), beside the bare loop that reads every file and
//    joins the bytes unparsed; the three in turns, median of 3 rounds, each run checked to hold
//    every file;
//  - the export's whole peak resident memory, each run a fresh process of this program, beside a
//    process that streams the same files unparsed into one file (read one, write it), in turns;
//  - the pane's export (button, save dialog answered, the threads until the status): the GUI
//    thread's longest stall, beside the same 1 ms timer idle for as long, in turns;
//  - the Stats pane's refresh through the application's loader: the longest gap between the
//    turns of a 1 ms timer on the GUI thread while the loader runs (until the totals count every
//    file), beside the same timer idle for as long, in turns, median of 3.
//   tv_bench_history_stats [WORK_FOLDER]   (default: a temporary folder, removed afterwards)
#include "BenchReport.h"
#include "GuiStall.h"
#include "HistoryCorpus.h"
#include "app/StatsLoader.h"
#include "base/AtomicFile.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/HistoryExport.h"
#include "settings/panes/SettingsPanes.h"
#include "settings/panes/StatsPane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLabel>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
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

double longestGap(const std::function<void()>& start, const std::function<bool()>& finished) {
    return tv::bench::longestGuiGap(start, finished);
}

constexpr int kFiles = 100000;

// One side of the peak-memory comparison, run as a fresh process of this program: prints its own
// peak resident memory (the kernel's count for a child carries its parent's over) and gives 0
// when it wrote every file.
int peakChild(const QString& side, const QString& folder, const QString& out) {
    if (side == QLatin1String("ours")) {
        const tv::HistoryExportOutcome outcome =
            tv::writeHistoryExport(tv::HistoryExportFormat::Json, folder, folder + QStringLiteral("/none.json"), out);
        std::printf("%.3f\n", statusMiB("VmHWM:"));
        return outcome.count == kFiles && !outcome.failure && QFileInfo(out).size() > 0 ? 0 : 1;
    }
    // Read one file, write it: the bare streaming copy of the same bytes.
    tv::AtomicFile file(out);
    if (file.open()) return 1;
    QByteArray buffer;
    int files = 0;
    qint64 total = 0;
    for (QDirIterator it(folder, QDir::Files); it.hasNext();) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        buffer += bytes;
        total += bytes.size();
        ++files;
        if (buffer.size() >= 256 * 1024) {
            if (file.write(buffer)) return 1;
            buffer.clear();
        }
    }
    if (file.write(buffer) || file.commit()) return 1;
    std::printf("%.3f\n", statusMiB("VmHWM:"));
    return files == kFiles && QFileInfo(out).size() == total ? 0 : 1;
}

// The child's peak resident memory in MiB, or none when it failed.
std::optional<double> childPeak(const char* self, const char* side, const QString& folder, const QString& out) {
    QProcess child;
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--peak"), QString::fromLatin1(side), folder, out});
    if (!child.waitForFinished(600'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    const double peak = child.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? std::optional(peak) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak")
        return peakChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    QTemporaryDir temp;
    // Nothing of the user's: the view model reads its settings from here.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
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
        const tv::HistoryExportOutcome outcome = tv::writeHistoryExport(format, folder, noHistory, out);
        exported.check(outcome.count == kFiles && !outcome.failure && QFileInfo(out).size() > kFiles,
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
        tv::bench::reportRow({.measure = what + ", streamed as the pane's worker does (ref. bare read and join)",
                              .ours = median(ours[k].ms),
                              .reference = median(bare.ms),
                              .referenceName = "bare read and join of the files",
                              .unit = "ms"},
                             exported);
        // The bare join holds every file at once where ours streams: another way, not a floor.
        tv::bench::reportRow({.measure = what + ": resident memory added at the peak (ref. bare read and join, "
                                                "which holds every file; not a floor)",
                              .ours = median(ours[k].peak),
                              .reference = median(bare.peak),
                              .referenceName = "bare read and join of the files",
                              .referenceIsFloor = false,
                              .unit = "MiB"},
                             exported);
    }
    QFile::remove(out);

    // The whole peak of a process doing nothing else, ours and the bare stream in turns.
    {
        std::vector<double> oursPeak, barePeak;
        tv::bench::Work streamed;
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (round + k) % 2 == 0;
                const std::optional<double> peak = childPeak(argv[0], oursNow ? "ours" : "bare", folder, out);
                streamed.check(peak.has_value(), oursNow ? "the streamed export failed" : "the bare stream failed");
                (oursNow ? oursPeak : barePeak).push_back(peak.value_or(0));
                QFile::remove(out);
            }
            std::printf("peak %d: export as JSON %.1f MiB, bare stream %.1f MiB\n", round + 1, oursPeak.back(),
                        barePeak.back());
        }
        const double ours = median(oursPeak), ref = median(barePeak);
        tv::bench::reportRow({.measure = "history export as JSON of 100000 metadata files: peak resident memory of the "
                                         "process (median of 3, in turns; ref. bare streaming read and write)",
                              .ours = ours,
                              .reference = ref,
                              .referenceName = "bare streaming read and write of the files",
                              .unit = "MiB",
                              .goal = "<= 1.20x",
                              .met = streamed.done() && ours <= 1.2 * ref},
                             streamed);
    }

    // The pane's export: the GUI thread while its threads read and write.
    {
        QTemporaryDir root;
        // The pane exports the data folder's "transcripts": the corpus, linked in.
        QFile::link(folder, root.filePath(QStringLiteral("transcripts")));
        tv::PreferencesViewModel paneModel;
        paneModel.setDataDirectoryPath(root.path());
        tv::bench::ScriptedDialogs dialogs;
        tv::PaneServices services;
        services.dialogs = &dialogs;
        std::vector<double> stalls, idles;
        tv::bench::Work unblocked;
        for (int round = 0; round < kRounds; ++round) {
            std::unique_ptr<QWidget> pane(tv::makeSettingsPane(tv::PreferencesSection::History, paneModel, services));
            pane->resize(700, 500);
            pane->show();
            auto* button = pane->findChild<QPushButton*>(QStringLiteral("exportJSON"));
            auto* status = pane->findChild<QLabel*>(QStringLiteral("exportStatus"));
            double exportMs = 2000;
            const auto paneExport = [&] {
                dialogs.saves = {out};
                QElapsedTimer clock;
                clock.start();
                stalls.push_back(longestGap([&] { button->click(); },
                                            [&] { return status->isVisible() && !pane->findChild<QObject*>("historyExportJob"); }));
                exportMs = double(clock.nsecsElapsed()) / 1e6;
                unblocked.check(status->text() == tv::savedStatus(kFiles, out), "the pane's export did not save every entry");
                status->setVisible(false);
                QFile::remove(out);
            };
            const auto idle = [&] {
                QElapsedTimer clock;
                clock.start();
                idles.push_back(longestGap([] {}, [&] { return clock.elapsed() >= qint64(std::max(exportMs, 200.0)); }));
            };
            if (round % 2 == 0) {
                paneExport();
                idle();
            } else {
                idle();
                paneExport();
            }
            std::printf("pane export %d: %.0f ms, longest GUI stall %.1f ms (idle timer %.1f ms)\n", round + 1,
                        exportMs, stalls.back(), idles.back());
        }
        const double stall = median(stalls);
        tv::bench::reportRow({.measure = "history export as JSON of 100000 metadata files from the pane: longest GUI "
                                         "stall (median of 3; ref. bare 1 ms timer idle)",
                              .ours = stall,
                              .reference = median(idles),
                              .referenceName = "the same 1 ms timer idle",
                              .unit = "ms",
                              .goal = "< 50 ms",
                              .met = unblocked.done() && stall < 50},
                             unblocked);
    }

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
