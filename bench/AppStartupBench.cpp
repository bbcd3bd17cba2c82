// Cold start of talvaron to its tray item registered with our watcher, and its resident memory
// 2 s after the start, against a bare Qt program showing one tray icon (same measures, same run).
// Each program gets its own folders: its first launch there (which writes the default files) is
// reported apart, the later launches are the figure. No Whisper model is on disk and the hub is
// unreachable, so no model is loaded. A launch that never registered, or that was gone before its
// memory was read, is a failed run: the rows say so instead of taking its -1 into the median.
// Run inside scripts/test-session.
#include "support/TrayHost.h"

#include "BenchReport.h"
#include "support/TreePaths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Sample {
    double registeredMs = -1;
    double rssMB = -1;
};

double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

Sample run(tv::test::TrayHost& tray, const QString& program, const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(var, home.path() + "/" + var);
    environment.insert("HF_ENDPOINT", "http://127.0.0.1:9");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QDir().mkpath(home.path() + "/XDG_CONFIG_HOME/Talvaron");
    QFile ini(home.path() + "/XDG_CONFIG_HOME/Talvaron/Talvaron.ini");
    if (ini.open(QIODevice::WriteOnly)) ini.write("[General]\nonboardingCompleted=true\nmodelName=openai_whisper-tiny\n");
    ini.close();

    const qsizetype before = tray.items().size();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    Sample sample;
    if (QTest::qWaitFor([&] { return tray.items().size() > before; }, 10000))
        sample.registeredMs = double(clock.nsecsElapsed()) / 1e6;
    QTest::qWait(int(std::max<qint64>(0, 2000 - clock.elapsed())));
    sample.rssMB = residentMB(process.processId());
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of the runs when every one of them measured, else none.
std::optional<double> medianIfAll(const std::vector<double>& v, const tv::bench::Work& work) {
    return work.done() ? std::optional(median(v)) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tv::test::TrayHost tray;
    if (!tray.start()) {
        std::fprintf(stderr, "no session bus or another tray owns the watcher; run inside scripts/test-session\n");
        return 1;
    }
    constexpr int kRuns = 7;
    const QString program = tv::test::buildTreePath(TALVARON_EXECUTABLE);
    const QString reference = tv::test::buildTreePath(TALVARON_TRAY_REFERENCE);
    QTemporaryDir ourHome, refHome;
    const Sample firstOurs = run(tray, program, ourHome);
    const Sample firstRef = run(tray, reference, refHome);
    std::vector<double> oursMs, refMs, oursMB, refMB;
    tv::bench::Work registered, resident;
    const auto take = [](double v, std::vector<double>& into, tv::bench::Work& work, const std::string& why) {
        if (work.check(v > 0, why)) into.push_back(v);
    };
    for (int i = 0; i < kRuns; ++i) {
        // Alternate, so that both see the same state of the machine.
        const Sample ours = run(tray, program, ourHome);
        const Sample ref = run(tray, reference, refHome);
        const std::string run = "launch " + std::to_string(i + 1) + ": ";
        take(ours.registeredMs, oursMs, registered, run + "talvaron registered no tray item within 10 s");
        take(ref.registeredMs, refMs, registered, run + "the bare tray registered no item within 10 s");
        take(ours.rssMB, oursMB, resident, run + "talvaron was gone before its memory was read");
        take(ref.rssMB, refMB, resident, run + "the bare tray was gone before its memory was read");
    }
    const auto ms = medianIfAll(oursMs, registered), rms = medianIfAll(refMs, registered);
    const auto mb = medianIfAll(oursMB, resident), rmb = medianIfAll(refMB, resident);
    if (ms && rms)
        std::printf("start to tray item registered (median of %d): talvaron %.1f ms, bare tray %.1f ms, ratio %.2f "
                    "(goal < 300 ms)\n",
                    kRuns, *ms, *rms, *ms / *rms);
    std::printf("first launch in empty folders (one run): talvaron %.1f ms, bare tray %.1f ms\n", firstOurs.registeredMs,
                firstRef.registeredMs);
    if (mb && rmb)
        std::printf("resident memory 2 s after start (median): talvaron %.1f MB, bare tray %.1f MB, ratio %.2f "
                    "(goal < 80 MB)\n",
                    *mb, *rmb, *mb / *rmb);
    tv::bench::reportRow({.measure = "start -> tray item registered (median of 7; ref. bare Qt tray)",
                          .ours = ms,
                          .reference = rms,
                          .referenceName = "bare Qt tray program",
                          .unit = "ms",
                          .goal = "< 300 ms",
                          .met = ms && *ms < 300},
                         registered);
    tv::bench::reportRow({.measure = "resident memory 2 s after start (median; ref. bare Qt tray)",
                          .ours = mb,
                          .reference = rmb,
                          .referenceName = "bare Qt tray program",
                          .unit = "MB",
                          .goal = "< 80 MB",
                          .met = mb && *mb < 80},
                         resident);
    return 0;
}
