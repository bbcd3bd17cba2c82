// The dictation cycle of the real application object on KDE's Wayland (a headless KWin of
// scripts/test-session --kwin, which the program starts itself around it when run elsewhere):
// the session's own services (the global shortcuts portal, the RemoteDesktop portal, the Wayland
// selection through data-control) with a stand-in speech backend that answers at once.
//   The stop chord (Ctrl+Space, pressed through a RemoteDesktop keyboard of the bench's own, its
//   Space held 120 ms as a person holds it) -> the text in a Wayland-native GTK entry, once with an
//   empty clipboard and once with the user's entry on it (text and a password manager's marker).
//   Raw reference: the selection set through a data-control connection and Ctrl+V sent through the
//   same keyboard into the same entry.
// Median of 10 cycles each, ours and the reference alternating. Every text is checked in the entry.
// The X11 rows of the same cycle come from tv_bench_app_cycle.
#include "app/AppDelegate.h"
#include "app/SessionServices.h"
#include "base/Logger.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "insertion/TextInjector.h"
#include "platform/wayland/WaylandDataControl.h"
#include "shell/HotKeyBinding.h"

#include "AppCycleSupport.h"
#include "BenchReport.h"
#include "support/TreePaths.h"
#include "support/WaylandSession.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tv::bench::cycle;
using tv::test::EvdevKey::LeftCtrl;
using tv::test::EvdevKey::Space;
using tv::test::EvdevKey::V;
using Representations = tv::wayland::WaylandDataControl::Representations;

void report(const std::string& what, const std::vector<double>& ours, const std::vector<double>& raw,
            const tv::bench::Work& work) {
    constexpr double kGoalMs = 500;
    const bool measured = work.done() && !ours.empty() && !raw.empty();
    const double m = measured ? median(ours) : 0, r = measured ? median(raw) : 0;
    if (measured)
        std::printf("%s (median of %zu): talvaron %.1f ms (min %.1f, max %.1f), raw %.1f ms\n", what.c_str(),
                    ours.size(), m, *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()), r);
    tv::bench::reportRow({.measure = "app cycle on KWin: " + what,
                          .ours = measured ? std::optional(m) : std::nullopt,
                          .reference = measured ? std::optional(r) : std::nullopt,
                          .referenceName = "selection set + portal Ctrl+V",
                          .unit = "ms",
                          .goal = "< 500 ms",
                          .met = measured && m < kGoalMs},
                         work);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariable("TALVARON_TEST_COMPOSITOR") != QLatin1String("kwin")) {
        if (qEnvironmentVariableIsSet("TALVARON_BENCH_IN_KWIN")) {
            std::fprintf(stderr, "the KWin session did not come up\n");
            return 1;
        }
        // Around ourselves, from wherever we were started (bench-table runs us in an X11 session).
        qputenv("TALVARON_BENCH_IN_KWIN", "1");
        return QProcess::execute(tv::test::buildTreePath(TALVARON_TEST_SESSION_SCRIPT),
                                 {QStringLiteral("--kwin"), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    }
    QTemporaryDir home;
    isolateRun(home.path());
    QApplication app(argc, argv);
    configureAsTheProgram();

    tv::test::GtkEntryTarget entry;
    tv::test::PortalKeyboard keyboard;
    if (!entry.waitReady() || !keyboard.open(20000) || !entry.waitActive()) {
        std::fprintf(stderr, "no focused Wayland entry or no keyboard: %s\n%s\n", keyboard.error().toUtf8().constData(),
                     entry.output().toUtf8().constData());
        return 1;
    }
    std::unique_ptr<tv::wayland::WaylandDataControl> user = tv::wayland::WaylandDataControl::connect();
    if (!user) {
        std::fprintf(stderr, "no data-control connection\n");
        return 1;
    }

    StandInApp cycle;
    if (!cycle.launch(1500)) return 1;
    tv::AppDelegate& delegate = *cycle.delegate;
    std::shared_ptr<StandInBackend>& backend = cycle.backend;
    QString& nextText = cycle.nextText;
    if (!entry.present() || !entry.waitActive()) {
        std::fprintf(stderr, "the entry did not get the focus back\n");
        return 1;
    }

    // The text's arrival is stamped while the keys are still being pressed.
    QString expected;
    qint64 arrivedNs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!arrivedNs && entry.echoedText() == expected) arrivedNs = nowNs();
    });
    watch.start(1);
    const auto arrival = [&]() -> std::optional<qint64> {
        if (!waitFor([&] { return arrivedNs != 0; }, 5000)) return std::nullopt;
        return arrivedNs;
    };
    // Idle, and a clear the restore left for the next turn of the loop carried out.
    const auto idle = [&] {
        const bool done = waitFor([&] { return !delegate.currentCycle() && delegate.injector()->isIdle(); }, 10000);
        pause(50);
        return done;
    };
    const Representations password{{QStringLiteral("text/plain;charset=utf-8"), "hunter2"},
                                   {QStringLiteral("x-kde-passwordManagerHint"), "secret"}};

    tv::bench::Work work;
    const auto failed = [&](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        work.check(false, why);
        return std::nullopt;
    };
    // One dictation of ours: the stop chord -> the text in the entry, in ms.
    const auto dictation = [&](const QString& text) -> std::optional<double> {
        if (!idle()) return failed("the application did not come back to idle");
        nextText = text;
        backend.reset();
        keyboard.chord({LeftCtrl, Space}, 120);
        if (!waitFor([&] { return backend && backend->firstSampleNs.load() >= 0; }, 5000))
            return failed("the start chord started no recording");
        pause(150);
        expected += text;
        arrivedNs = 0;
        keyboard.key(LeftCtrl, true);
        pause(20);
        const qint64 stoppedAt = nowNs();
        keyboard.key(Space, true);
        pause(120);
        keyboard.key(Space, false);
        keyboard.key(LeftCtrl, false);
        const auto landed = arrival();
        if (!landed) return failed("the text did not reach the entry: " + entry.echoedText().toStdString());
        work.check(true, {});
        return msBetween(stoppedAt, *landed);
    };
    const auto reference = [&](const QString& text) -> std::optional<double> {
        if (!idle()) return failed("the application did not come back to idle");
        expected += text;
        arrivedNs = 0;
        const qint64 startedAt = nowNs();
        if (!user->setSelection({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}}, 2000))
            return failed("the reference's selection was not taken");
        keyboard.key(LeftCtrl, true);
        keyboard.key(V, true);
        keyboard.key(V, false);
        keyboard.key(LeftCtrl, false);
        const auto landed = arrival();
        if (!landed) return failed("the reference paste did not reach the entry");
        work.check(true, {});
        return msBetween(startedAt, *landed);
    };

    constexpr int kRuns = 10;
    std::vector<double> emptyOurs, fullOurs, raw;
    for (int i = 0; i < kRuns; ++i) {
        if (!user->setSelection({}, 2000)) {
            failed("the clipboard could not be emptied");
            break;
        }
        const auto empty = dictation(QStringLiteral("empty%1 ").arg(i));
        if (!empty) break;
        emptyOurs.push_back(*empty);
        const auto bare = reference(QStringLiteral("raw%1 ").arg(i));
        if (!bare) break;
        raw.push_back(*bare);
        if (!user->setSelection(password, 2000)) {
            failed("the user's entry could not be put on the clipboard");
            break;
        }
        const auto full = dictation(QStringLiteral("full%1 ").arg(i));
        if (!full) break;
        fullOurs.push_back(*full);
        // The user's entry comes back whole after the paste.
        if (!idle()) {
            failed("the application did not come back to idle");
            break;
        }
        const auto selection = user->selection(2000);
        if (!work.check(selection && selection->types.contains(QStringLiteral("x-kde-passwordManagerHint")),
                        "the user's entry did not come back marked as a password"))
            break;
    }
    report("stop chord -> text in a Wayland-native entry, empty clipboard", emptyOurs, raw, work);
    report("stop chord -> text in a Wayland-native entry, text on the clipboard", fullOurs, raw, work);
    return 0;
}
