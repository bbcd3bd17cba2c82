// The ASR Service pane built and shown with the Deepgram row open (median and worst of 30), beside
// building and showing as many bare QWidgets and QLineEdits as the pane holds, the two in turns
// after one untimed build of each (the first build in the process pays for Qt's own first use of
// the widgets; printed, not compared). Each build checks that the row opened. Run inside
// scripts/test-session.
#include "BenchReport.h"
#include "config/PreferencesStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/ASRServicePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tv;

namespace {

constexpr int kRuns = 30;

// `build` fills the host; timed until the host is shown and laid out. Then `holds` says whether
// the host holds what it should.
double timeShown(const std::function<void(QWidget*)>& build, const std::function<bool(QWidget*)>& holds,
                 bench::Work& work, const std::string& what) {
    QElapsedTimer t;
    t.start();
    auto host = std::make_unique<QWidget>();
    host->resize(700, 900);
    build(host.get());
    host->show();
    QCoreApplication::sendPostedEvents();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    work.check(holds(host.get()), what);
    host.reset();
    QCoreApplication::processEvents();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PreferencesStore::shared().setCredentialStore(std::make_shared<InMemoryCredentialStore>());
    PreferencesViewModel model;
    model.setAsrProvider(Provider::Deepgram);

    int widgets = 0, lineEdits = 0;
    const auto ours = [&](QWidget* host) {
        auto* pane = new ASRServicePane(model, host);
        (new QVBoxLayout(host))->addWidget(pane);
    };
    // The open-on-show rule opens the row: count what it made, for the bare host to make as many.
    const auto rowOpen = [&](QWidget* host) {
        widgets = int(host->findChildren<QWidget*>().size());
        lineEdits = int(host->findChildren<QLineEdit*>().size());
        const auto* key = host->findChild<QLineEdit*>(QStringLiteral("deepgramAPIKey.field"));
        return key && key->isVisible();
    };
    const auto bare = [&](QWidget* host) {
        auto* column = new QVBoxLayout(host);
        for (int i = 0; i < lineEdits; ++i) column->addWidget(new QLineEdit);
        for (int i = lineEdits; i < widgets; ++i) column->addWidget(new QWidget);
    };
    const auto asMany = [&](QWidget* host) { return int(host->findChildren<QWidget*>().size()) >= widgets; };
    bench::Work work;
    const char* notOpen = "the Deepgram row was not open once shown";
    const char* tooFew = "the bare host lacks widgets";
    const double firstOurs = timeShown(ours, rowOpen, work, notOpen);
    const double firstBare = timeShown(bare, asMany, work, tooFew);
    std::vector<double> oursMs, bareMs;
    for (int i = 0; i < kRuns; ++i) {
        oursMs.push_back(timeShown(ours, rowOpen, work, notOpen));
        bareMs.push_back(timeShown(bare, asMany, work, tooFew));
    }
    std::sort(oursMs.begin(), oursMs.end());
    std::sort(bareMs.begin(), bareMs.end());
    std::printf("ASR pane: %d widgets, %d line edits; first build in the process %.2f ms (bare %.2f ms)\n", widgets,
                lineEdits, firstOurs, firstBare);
    const double median = oursMs[oursMs.size() / 2];
    const std::string measure = "ASR Service pane built and shown with a row open (ref. as many bare widgets)";
    bench::reportRow({.measure = measure + ", median of 30",
                      .ours = median,
                      .reference = bareMs[bareMs.size() / 2],
                      .referenceName = "as many bare widgets and line edits",
                      .unit = "ms",
                      .goal = "< 30 ms",
                      .met = median < 30},
                     work);
    bench::reportRow({.measure = measure + ", worst of 30 after one build of each",
                      .ours = oursMs.back(),
                      .reference = bareMs.back(),
                      .referenceName = "as many bare widgets and line edits",
                      .referenceIsFloor = false,  // each side's one slowest build
                      .unit = "ms"},
                     work);
    return 0;
}
