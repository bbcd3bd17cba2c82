// The settings window: creation and show to its first painted frame, cold (a fresh process,
// median of 11) and warm (median of 20 in one process), each beside a bare window of the same
// size with a list and a scroll area, ours and the bare one in turns; and the switch to each
// section until its pane is painted (median of 10 per section, the slowest section reported).
// Every run must paint. Run inside scripts/test-session.
#include "BenchReport.h"
#include "PaintProbe.h"
#include "settings/PreferencesWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QHBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tv;
using tv::bench::PaintProbe;
using tv::bench::waitPainted;

namespace {

std::unique_ptr<QWidget> bareWindow() {
    auto w = std::make_unique<QWidget>();
    w->resize(820, 600);
    auto* row = new QHBoxLayout(w.get());
    auto* list = new QListWidget;
    for (int i = 0; i < 17; ++i) list->addItem(QStringLiteral("Section %1").arg(i));
    row->addWidget(list);
    row->addWidget(new QScrollArea, 1);
    return w;
}

// Milliseconds from creation to the first paint of the window, or a negative value on failure.
double showOnce(bool ours) {
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QWidget> window;
    if (ours) {
        window = std::make_unique<PreferencesWindow>();
    } else {
        window = bareWindow();
    }
    PaintProbe probe(window.get());
    window->show();
    if (!waitPainted(probe)) return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}


// One cold run in a fresh process: milliseconds to its first paint, or none.
std::optional<double> coldRun(const char* which) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cold"), QString::fromLatin1(which)});
    if (!child.waitForFinished(20000) || child.exitCode() != 0) return std::nullopt;
    bool ok = false;
    const double ms = QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok || ms < 0) return std::nullopt;
    return ms;
}

// Each run's milliseconds into `into`, when it painted.
void take(std::optional<double> ms, std::vector<double>& into, tv::bench::Work& work, const std::string& why) {
    if (work.check(ms.has_value(), why)) into.push_back(*ms);
}

std::optional<double> painted(double ms) { return ms < 0 ? std::nullopt : std::optional(ms); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--cold")) {
        std::printf("%.3f\n", showOnce(args[2] == QLatin1String("ours")));
        return 0;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run inside scripts/test-session (needs an X display)\n");
        return 2;
    }

    tv::bench::Work cold, warm;
    std::vector<double> coldOurs, coldBare;
    // Eleven a side: a fresh process's start moves by tens of milliseconds, and medians of five
    // read from 0.93 to 1.49 of the bare window between quiet runs.
    for (int i = 0; i < 11; ++i) {
        take(coldRun("ours"), coldOurs, cold, "a cold settings window did not paint");
        take(coldRun("bare"), coldBare, cold, "a cold bare window did not paint");
    }
    const auto figure = [](const std::vector<double>& v, const tv::bench::Work& w) {
        return w.done() ? std::optional(median(v)) : std::nullopt;
    };
    const std::string bareName = "bare window with a list and a scroll area";
    tv::bench::reportRow({.measure = "Settings window: create and show to first paint, cold (median of 11)",
                          .ours = figure(coldOurs, cold),
                          .reference = figure(coldBare, cold),
                          .referenceName = bareName,
                          .unit = "ms",
                          .goal = "< 150 ms",
                          .met = cold.done() && median(coldOurs) < 150},
                         cold);

    std::vector<double> ours, bare;
    for (int i = 0; i < 20; ++i) {
        take(painted(showOnce(true)), ours, warm, "the settings window did not paint");
        take(painted(showOnce(false)), bare, warm, "the bare window did not paint");
    }
    tv::bench::reportRow({.measure = "Settings window: create and show to first paint, warm (median of 20)",
                          .ours = figure(ours, warm),
                          .reference = figure(bare, warm),
                          .referenceName = bareName,
                          .unit = "ms",
                          .goal = "< 150 ms",
                          .met = warm.done() && median(ours) < 150},
                         warm);

    PreferencesWindow window;
    window.present();
    PaintProbe shown(&window);
    waitPainted(shown);
    double slowest = -1;
    QString slowestName;
    tv::bench::Work switched;
    for (const PreferencesSection s : kPreferencesSections) {
        std::vector<double> runs;
        for (int i = 0; i < 10; ++i) {
            // From another section each time, so that every run builds a pane.
            window.select(s == PreferencesSection::General ? PreferencesSection::About : PreferencesSection::General);
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            window.select(s);
            PaintProbe probe(window.pane());
            switched.check(waitPainted(probe), "a section's pane did not paint");
            runs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double m = median(runs);
        std::printf("section %-14s %.2f ms\n", rawValue(s).toUtf8().constData(), m);
        if (m > slowest) {
            slowest = m;
            slowestName = title(s);
        }
    }
    tv::bench::reportRow({.measure = "Settings window: section switch to painted pane (slowest: " +
                                     slowestName.toStdString() + ")",
                          .ours = slowest,
                          .unit = "ms",
                          .goal = "< 30 ms",
                          .met = slowest < 30},
                         switched);
    return 0;
}
