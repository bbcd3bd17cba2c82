// The LLM Service pane with 50 endpoints: from the factory call to the pane laid out and what a
// scroll area as big as the window's detail column shows painted (the active row open), median of
// 20, beside the same number of bare rows of plain widgets (the widgets of a closed row's header),
// the two in turns. Each build checks that the pane holds the 50 endpoints' rows, the active one
// open. Settings live in a temporary folder; keys in memory. Run inside scripts/test-session.
#include "BenchReport.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "refinement/OpenAICompatPreset.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tv;

namespace {

constexpr int kEndpoints = 50;
constexpr int kRuns = 20;

// 50 rows as an accordion header has them: indicator, title over subtitle, delete, chevron.
QWidget* bareRows() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(10);
    for (int i = 0; i < kEndpoints; ++i) {
        auto* row = new QFrame(box);
        auto* line = new QHBoxLayout(row);
        line->addWidget(new QToolButton(row));
        auto* titles = new QVBoxLayout;
        titles->addWidget(new QLabel(QStringLiteral("Endpoint %1").arg(i), row));
        titles->addWidget(new QLabel(QStringLiteral("gpt-4o-mini"), row));
        line->addLayout(titles);
        line->addStretch(1);
        line->addWidget(new QToolButton(row));
        line->addWidget(new QLabel(QStringLiteral(">"), row));
        column->addWidget(row);
    }
    return box;
}

// Milliseconds from `make` to the widget laid out and its visible part painted in `detail`, a
// scroll area as the window's detail column is; `holds` checks what was built.
double buildOnce(QScrollArea& detail, const std::function<QWidget*()>& make, const std::function<bool(QWidget*)>& holds,
                 bench::Work& work, const std::string& why) {
    QElapsedTimer t;
    t.start();
    QWidget* pane = make();
    detail.setWidget(pane);
    pane->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    detail.viewport()->repaint();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    work.check(holds(pane), why);
    delete detail.takeWidget();
    QCoreApplication::processEvents();
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "run inside scripts/test-session (needs an X display)\n");
        return 2;
    }

    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(std::make_shared<InMemoryCredentialStore>());
    QList<OpenAICompatEndpoint> endpoints;
    for (int i = 0; i < kEndpoints; ++i) {
        OpenAICompatEndpoint e = OpenAICompatPreset::all().first().makeEndpoint();
        e.name = QStringLiteral("Endpoint %1").arg(i);
        e.apiKey = QStringLiteral("sk-bench-%1").arg(i);
        endpoints << e;
    }
    store.setOpenAICompatEndpoints(endpoints);
    store.setLLMProvider(Provider::OpenAICompat);
    store.setActiveOpenAICompatEndpointID(endpoints.at(kEndpoints / 2).id);

    PreferencesViewModel model;
    PaneServices services;
    QScrollArea detail;
    detail.setWidgetResizable(true);
    detail.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detail.resize(640, 560);
    detail.show();
    QCoreApplication::processEvents();

    const auto endpointRows = [](QWidget* pane) {
        int rows = 0, open = 0;
        for (const AccordionRow* row : pane->findChildren<AccordionRow*>()) {
            if (!row->state().title.startsWith(QLatin1String("Endpoint "))) continue;
            ++rows;
            if (row->detail()) ++open;
        }
        return rows == kEndpoints && open == 1;
    };
    const auto bareHolds = [](QWidget* box) { return box->findChildren<QFrame*>().size() >= kEndpoints; };
    std::vector<double> ours, bare;
    bench::Work work;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(buildOnce(
            detail,
            [&] {
                QWidget* pane = makeSettingsPane(PreferencesSection::LlmService, model, services);
                return pane ? pane : new QWidget;
            },
            endpointRows, work, "the pane lacks the 50 endpoint rows with the active one open"));
        bare.push_back(buildOnce(detail, bareRows, bareHolds, work, "the bare box lacks its rows"));
    }
    const double m = median(ours);
    bench::reportRow({.measure = "LLM Service pane with 50 endpoints: build, lay out and paint (ref. 50 bare rows)",
                      .ours = m,
                      .reference = median(bare),
                      .referenceName = "50 bare rows of plain widgets",
                      .unit = "ms",
                      .goal = "< 30 ms",
                      .met = m < 30},
                     work);
    return 0;
}
