// The ASR Service pane built and shown with the Deepgram row open (median and worst of 30), beside
// building and showing as many bare QWidgets and QLineEdits as the pane holds. Run inside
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
#include <functional>
#include <memory>
#include <vector>

using namespace tv;

namespace {

constexpr int kRuns = 30;

// `build` fills the host; timed until the host is shown and laid out.
std::vector<double> timeShown(const std::function<void(QWidget*)>& build) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        auto host = std::make_unique<QWidget>();
        host->resize(700, 900);
        build(host.get());
        host->show();
        QCoreApplication::sendPostedEvents();
        ms.push_back(t.nsecsElapsed() / 1e6);
        host.reset();
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PreferencesStore::shared().setCredentialStore(std::make_shared<InMemoryCredentialStore>());
    PreferencesViewModel model;
    model.setAsrProvider(Provider::Deepgram);

    int widgets = 0, lineEdits = 0;
    const std::vector<double> ours = timeShown([&](QWidget* host) {
        auto* pane = new ASRServicePane(model, host);
        (new QVBoxLayout(host))->addWidget(pane);
        host->show();  // the open-on-show rule opens the row: count what it made
        widgets = int(pane->findChildren<QWidget*>().size());
        lineEdits = int(pane->findChildren<QLineEdit*>().size());
    });
    const std::vector<double> bare = timeShown([&](QWidget* host) {
        auto* column = new QVBoxLayout(host);
        for (int i = 0; i < lineEdits; ++i) column->addWidget(new QLineEdit);
        for (int i = lineEdits; i < widgets; ++i) column->addWidget(new QWidget);
    });
    std::printf("ASR pane: %d widgets, %d line edits\n", widgets, lineEdits);
    const double median = ours[ours.size() / 2];
    bench::reportRow("ASR Service pane built and shown with a row open, median", median, bare[bare.size() / 2], "ms",
                     "< 30 ms", median < 30);
    bench::reportRow("ASR Service pane built and shown with a row open, worst", ours.back(), bare.back(), "ms");
    return 0;
}
