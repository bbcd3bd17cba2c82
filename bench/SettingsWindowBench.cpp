// The settings window: creation and show to its first painted frame, cold (a fresh process,
// median of 5) and warm (median of 20 in one process), each beside a bare window of the same
// size with a list and a scroll area; and the switch to each section until its pane is painted
// (median of 10 per section, the slowest section reported). Run inside scripts/test-session.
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

std::optional<double> coldMedian(const char* which) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--cold"), QString::fromLatin1(which)});
        if (!child.waitForFinished(20000)) return std::nullopt;
        bool ok = false;
        const double ms = QString::fromUtf8(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok || ms < 0) return std::nullopt;
        runs.push_back(ms);
    }
    return median(runs);
}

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

    const std::optional<double> coldOurs = coldMedian("ours");
    const std::optional<double> coldBare = coldMedian("bare");
    tv::bench::reportRow("Settings window: create and show to first paint, cold", coldOurs, coldBare, "ms",
                         "< 150 ms", coldOurs && *coldOurs < 150);

    std::vector<double> ours, bare;
    for (int i = 0; i < 20; ++i) {
        ours.push_back(showOnce(true));
        bare.push_back(showOnce(false));
    }
    const bool warmOk = *std::min_element(ours.begin(), ours.end()) >= 0;
    const double warm = median(ours);
    tv::bench::reportRow("Settings window: create and show to first paint, warm", warmOk ? std::optional(warm) : std::nullopt,
                         median(bare), "ms", "< 150 ms", warmOk && warm < 150);

    PreferencesWindow window;
    window.present();
    PaintProbe shown(&window);
    waitPainted(shown);
    double slowest = -1;
    QString slowestName;
    bool switchOk = true;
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
            if (!waitPainted(probe)) switchOk = false;
            runs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double m = median(runs);
        std::printf("section %-14s %.2f ms\n", rawValue(s).toUtf8().constData(), m);
        if (m > slowest) {
            slowest = m;
            slowestName = title(s);
        }
    }
    tv::bench::reportRow("Settings window: section switch to painted pane (slowest: " + slowestName.toStdString() + ")",
                         switchOk ? std::optional(slowest) : std::nullopt, std::nullopt, "ms", "< 30 ms",
                         switchOk && slowest < 30);
    return 0;
}
