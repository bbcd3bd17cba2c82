// The Storage pane's copy of the data folder: 10,000 transcript files and 1 GB of recordings,
// copied as the pane copies them (on the calling thread, entry by entry), against `cp -r` of the
// same tree and a bare recursive std::filesystem::copy. The tree lives in a temporary folder
// under /tmp and is removed at the end; each copy is checked to hold every file with its size, then
// removed (and the disk synced) before the next one starts. The three take turns in each round.
// std::filesystem::copy is the bare work; `cp -r` is a tool doing it (a process to start, and
// per-file probes for holes and attributes beyond the copy), beside it for comparison, not the floor.
// Then the copy as the pane runs it (Choose…, Copy, on its own thread until the switch): the GUI
// thread's longest stall meanwhile, beside the same 1 ms timer idle for as long, in turns.

#include "BenchReport.h"
#include "GuiStall.h"
#include "config/DataLocation.h"
#include "history/DataFolder.h"
#include "history/TranscriptSearchIndex.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/SettingsPanes.h"
#include "settings/panes/DataFolderCopy.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <QElapsedTimer>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTranscripts = 10000;
constexpr int kRecordings = 64;
constexpr qint64 kRecordingBytes = 16LL * 1024 * 1024;  // 64 x 16 MiB = 1 GiB
constexpr int kRounds = 6;

bool writeTree(const QString& root) {
    if (!QDir().mkpath(root + "/transcripts") || !QDir().mkpath(root + "/audio")) return false;
    const QByteArray record = QByteArray(900, 'x');
    for (int i = 0; i < kTranscripts; ++i) {
        QFile file(root + QStringLiteral("/transcripts/%1.json").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size()) return false;
    }
    QByteArray chunk(1024 * 1024, '\0');
    for (qsizetype i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 31);
    for (int i = 0; i < kRecordings; ++i) {
        QFile file(root + QStringLiteral("/audio/%1.wav").arg(i));
        if (!file.open(QIODevice::WriteOnly)) return false;
        for (qint64 written = 0; written < kRecordingBytes; written += chunk.size())
            if (file.write(chunk) != chunk.size()) return false;
    }
    // The index as the application leaves it: a database, which the copy takes through SQLite's backup.
    tv::TranscriptSearchIndex(root + "/index.sqlite").upsert(tv::TranscriptMetadata{});
    for (const char* name : {"history.json", "vocabulary.txt", "word_replacements.txt"}) {
        QFile file(root + "/" + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size()) return false;
    }
    return true;
}

// Files and bytes under `root`, the folder's marker left out: our copy marks the new folder.
std::pair<qint64, qint64> treeSize(const QString& root) {
    qint64 files = 0, bytes = 0;
    std::error_code error;
    const std::filesystem::path marker = std::filesystem::path(root.toStdString()) / tv::DataFolder::kMarkerName;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.toStdString(), error)) {
        if (!entry.is_regular_file() || entry.path() == marker) continue;
        ++files;
        bytes += qint64(entry.file_size());
    }
    return {files, bytes};
}

double timedMs(const std::function<bool()>& run, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp(QDir::tempPath() + "/tv-bench-storage-XXXXXX");
    if (!temp.isValid()) return 1;
    // Nothing of the user's: the pane's settings live here.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString source = temp.filePath("old");
    const QString target = temp.filePath("new");
    if (!writeTree(source)) {
        std::fprintf(stderr, "could not write the tree under %s\n", qPrintable(temp.path()));
        return 1;
    }
    // Each copy is checked, then leaves nothing of itself to write back for the next.
    const auto whole = treeSize(source);
    tv::bench::Work work;
    const auto clear = [&](const char* who) {
        work.check(treeSize(target) == whole, std::string(who) + " did not copy every file");
        std::filesystem::remove_all(target.toStdString());
        ::sync();
    };
    ::sync();

    bool ok = true;
    struct Copier {
        const char* name;
        std::function<bool()> copy;
        std::vector<double> ms;
    };
    Copier copiers[] = {
        {"ours",
         [&] {
             const tv::DataFolderCopySummary summary = tv::copyDataFolder(source, target);
             return summary.failed.isEmpty() && summary.skipped.isEmpty() && summary.copied.size() == 6;
         },
         {}},
        {"cp -r", [&] { return QProcess::execute("cp", {"-r", source, target}) == 0; }, {}},
        {"std::filesystem::copy",
         [&] {
             std::error_code error;
             std::filesystem::copy(source.toStdString(), target.toStdString(), std::filesystem::copy_options::recursive,
                                   error);
             return !error;
         },
         {}},
    };
    for (int round = 0; round < kRounds && ok; ++round) {
        // In turns, each taking its turn at going first, so that the page cache, the write-back of
        // the copy removed before and the machine's load favour none of them.
        for (int k = 0; k < 3; ++k) {
            Copier& c = copiers[(round + k) % 3];
            c.ms.push_back(timedMs(c.copy, ok));
            clear(c.name);
        }
        std::printf("round %d: ours %.0f ms, cp -r %.0f ms, std::filesystem::copy %.0f ms\n", round + 1,
                    copiers[0].ms.back(), copiers[1].ms.back(), copiers[2].ms.back());
    }
    const std::vector<double>& ours = copiers[0].ms;
    const std::vector<double>& cp = copiers[1].ms;
    const std::vector<double>& bare = copiers[2].ms;
    work.check(ok, "a copy reported a failure");
    const auto figure = [&](const std::vector<double>& v) { return work.done() ? std::optional(median(v)) : std::nullopt; };
    tv::bench::reportRow({.measure = "Storage copy of 10,000 files + 1 GiB audio vs std::filesystem::copy (median of 6)",
                          .ours = figure(ours),
                          .reference = figure(bare),
                          .referenceName = "bare recursive std::filesystem::copy",
                          .unit = "ms"},
                         work);
    tv::bench::reportRow({.measure = "Storage copy of 10,000 files + 1 GiB audio vs cp -r (median of 6; a tool beside "
                                     "it, not its floor)",
                          .ours = figure(ours),
                          .reference = figure(cp),
                          .referenceName = "cp -r",
                          .referenceIsFloor = false,
                          .unit = "ms"},
                         work);

    // The pane's copy, with the window's event loop running.
    tv::PreferencesViewModel vm;
    tv::bench::ScriptedDialogs dialogs;
    tv::PaneServices services;
    services.dialogs = &dialogs;
    std::vector<double> stalls, idles;
    tv::bench::Work unblocked;
    for (int round = 0; round < 3; ++round) {
        vm.setDataDirectoryPath(source);
        std::unique_ptr<QWidget> pane(tv::makeSettingsPane(tv::PreferencesSection::Storage, vm, services));
        pane->resize(700, 500);
        pane->show();
        auto* choose = pane->findChild<QPushButton*>(QStringLiteral("chooseDataFolder"));
        double copyMs = 0;
        const auto paneCopy = [&] {
            dialogs.folders = {target};
            dialogs.alerts.clear();
            QElapsedTimer clock;
            clock.start();
            stalls.push_back(tv::bench::longestGuiGap([&] { choose->click(); },
                                                      [&] { return dialogs.alerts.size() == 2; }));
            copyMs = double(clock.nsecsElapsed()) / 1e6;
            unblocked.check(dialogs.alerts.size() == 2 && dialogs.alerts[1].text == "Copied 6 items to the new location." &&
                           QDir::cleanPath(tv::DataLocation::rootDirectory()) == QDir::cleanPath(target),
                       "the pane's copy did not end in the new folder");
            pane.reset();
            clear("the pane's copy");
        };
        const auto idle = [&] {
            QElapsedTimer clock;
            clock.start();
            const double span = std::max(copyMs, 500.0);
            idles.push_back(tv::bench::longestGuiGap([] {}, [&] { return clock.elapsed() >= qint64(span); }));
        };
        if (round % 2 == 0) {
            paneCopy();
            idle();
        } else {
            copyMs = 2000;
            idle();
            paneCopy();
        }
        std::printf("pane copy %d: %.0f ms, longest GUI stall %.1f ms (idle timer %.1f ms)\n", round + 1, copyMs,
                    stalls.back(), idles.back());
    }
    const double stall = median(stalls);
    tv::bench::reportRow({.measure = "Storage copy of 10,000 files + 1 GiB audio from the pane: longest GUI stall "
                                     "(median of 3; ref. bare 1 ms timer idle)",
                          .ours = unblocked.done() ? std::optional(stall) : std::nullopt,
                          .reference = unblocked.done() ? std::optional(median(idles)) : std::nullopt,
                          .referenceName = "the same 1 ms timer idle",
                          .unit = "ms",
                          .goal = "< 50 ms",
                          .met = stall < 50},
                         unblocked);
    return 0;
}
