// A shortcut verb's round trip: exec of `talvaron last-transcript` to its exit, against the
// shortcuts object served here on a private bus, median of 20. Beside it, in the same run, two
// references making the same call: the bare Qt DBus program (same libraries, none of our code)
// and `dbus-send`; each ratio is ours / reference. Every run must exit cleanly having printed the
// served transcript.
#include "platform/dbus/ShortcutsService.h"
#include "support/PrivateBus.h"

#include "BenchReport.h"
#include "support/TreePaths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QByteArray kTranscript = "The last dictation.";

class Answer : public tv::ShortcutActions {
public:
    void shortcutStartDictation() override {}
    void shortcutToggleDictation(const tv::PresetIdentity&) override {}
    void injectSnippet(const tv::Snippet&) override {}
    std::optional<QString> shortcutLastTranscript() override { return QString::fromLatin1(kTranscript); }
};

// Milliseconds from start to exit, while this loop answers the call; -1 on a failed run (an
// error exit, or an output without the transcript).
double timedRun(const QProcessEnvironment& env, const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    while (p.state() != QProcess::NotRunning && clock.elapsed() < 10000) loop.exec();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const bool answered = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
                          p.readAllStandardOutput().contains(kTranscript);
    return answered ? ms : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tv::test::PrivateBus bus;
    if (!bus.isRunning()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    Answer answer;
    tv::ShortcutsService service([&answer]() -> tv::ShortcutActions* { return &answer; });
    if (!service.registerOn(connection) || !connection.registerService(tv::ShortcutsBus::kServiceName)) {
        std::fprintf(stderr, "could not serve the shortcuts\n");
        return 1;
    }
    const QProcessEnvironment env = bus.environment();
    const QStringList reference{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                QStringLiteral("--dest=") + tv::ShortcutsBus::kServiceName, tv::ShortcutsBus::kObjectPath,
                                tv::ShortcutsBus::kInterface + QStringLiteral(".GetLastTranscript")};
    constexpr int kRuns = 20;
    // One warm-up of each, then interleave them so that all three see the same machine load.
    timedRun(env, tv::test::buildTreePath(TALVARON_EXECUTABLE), {QStringLiteral("last-transcript")});
    timedRun(env, QStringLiteral("dbus-send"), reference);
    timedRun(env, tv::test::buildTreePath(TALVARON_BARE_DBUS_CALL), {});
    std::vector<double> ours, theirs, bare;
    tv::bench::Work work;
    for (int i = 0; i < kRuns; ++i) {
        // Each takes its turn at going first, so that none always runs behind the same one.
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
            case 0:
                ours.push_back(timedRun(env, tv::test::buildTreePath(TALVARON_EXECUTABLE), {QStringLiteral("last-transcript")}));
                break;
            case 1: theirs.push_back(timedRun(env, QStringLiteral("dbus-send"), reference)); break;
            default: bare.push_back(timedRun(env, tv::test::buildTreePath(TALVARON_BARE_DBUS_CALL), {})); break;
            }
        }
        if (!work.check(ours.back() >= 0 && theirs.back() >= 0 && bare.back() >= 0,
                        "a run failed or did not print the transcript"))
            break;
    }
    const double a = median(ours), b = median(bare), c = median(theirs);
    std::printf("talvaron last-transcript:      median %.1f ms over %d runs (goal < 100 ms)\n", a, kRuns);
    std::printf("bare Qt DBus call reference:   median %.1f ms (ratio ours/reference %.2f)\n", b, a / b);
    std::printf("dbus-send reference:           median %.1f ms (ratio ours/reference %.2f)\n", c, a / c);
    tv::bench::reportRow({.measure = "shortcut verb: exec of last-transcript to exit (median of 20; ref. bare Qt DBus call)",
                          .ours = a,
                          .reference = b,
                          .referenceName = "bare Qt DBus program",
                          .unit = "ms",
                          .goal = "< 100 ms",
                          .met = a < 100},
                         work);
    tv::bench::reportRow({.measure = "shortcut verb against dbus-send (median of 20)",
                          .ours = a,
                          .reference = c,
                          .referenceName = "dbus-send",
                          .unit = "ms"},
                         work);
    return 0;
}
