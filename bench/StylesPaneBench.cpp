// The Styles pane with 100 custom styles, all on one custom chord, so that every row's clash mark
// compares it with every other style: from the builder's call to the first painted frame, in a
// scroll area as the settings window shows it (median of 15). Reference: the same 106 rows built
// with fixed titles and subtitles and no view model, in turns with ours. They are our own
// AccordionRow: the ratio is what the pane adds around its rows (the view model, the clash marks),
// not what a row costs. Each build must paint and hold its 106 rows. Run inside
// scripts/test-session. The settings live in a temporary folder, the credentials in memory.
#include "BenchReport.h"
#include "PaintProbe.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/PaneLayout.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tv;

namespace {

constexpr int kCustomStyles = 100;
constexpr int kRuns = 15;

std::unique_ptr<QScrollArea> host() {
    auto area = std::make_unique<QScrollArea>();
    area->setWidgetResizable(true);
    area->resize(688, 600);
    return area;
}

QWidget* bareRows() {
    auto* body = new PaneBody(QStringLiteral("LLM Style"), QStringLiteral("Six built-in styles, plus your own."));
    for (int i = 0; i < kCustomStyles + 6; ++i) {
        AccordionRowState state;
        state.title = QStringLiteral("Custom %1  \u00b7  LLM").arg(i + 1);
        state.subtitle = QStringLiteral("\u2303\u21e7K \u00b7 \u26a0 conflict");
        state.isActive = true;
        state.selectionStyle = AccordionSelectionStyle::Checkbox;
        state.onActivate = [] {};
        Binding<bool> closed;
        closed.get = [] { return false; };
        body->addWidget(new AccordionRow(QStringLiteral("row.%1").arg(i), state, closed, [] { return nullptr; }));
    }
    return body;
}

// Milliseconds from the call that builds the pane to its first paint; the build must paint and
// hold every row.
template <class Build>
double buildOnce(Build build, bench::Work& work) {
    auto area = host();
    area->show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    QWidget* pane = build();
    area->setWidget(pane);
    bench::PaintProbe probe(pane);
    const bool painted = bench::waitPainted(probe);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    work.check(painted && pane->findChildren<AccordionRow*>().size() == kCustomStyles + 6,
               "a build did not paint its 106 rows");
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
    QList<CustomPreset> styles;
    for (int i = 0; i < kCustomStyles; ++i)
        styles.append(CustomPreset::make(QStringLiteral("Custom %1").arg(i + 1), QStringLiteral("prompt"), false));
    store.setCustomPresets(styles);
    const HotKeyBinding chord = HotKeyBinding::custom(40, ModifierFlags::Control | ModifierFlags::Shift);
    for (const CustomPreset& s : styles) setHotKey(chord, PresetIdentity::custom(s.id), store);

    PreferencesViewModel vm;
    const PaneServices services;
    std::vector<double> ours, bare;
    bench::Work work;
    for (int i = 0; i < kRuns; ++i) {
        ours.push_back(buildOnce([&] { return makeSettingsPane(PreferencesSection::Presets, vm, services); }, work));
        bare.push_back(buildOnce(bareRows, work));
    }
    const double o = median(ours), b = median(bare);
    std::printf("styles pane %.2f ms, bare rows %.2f ms, ratio %.2f\n", o, b, b > 0 ? o / b : 0.0);
    bench::reportRow({.measure = "Styles pane with 100 custom styles: build to first paint (ref. as many of our "
                                 "AccordionRows without the pane: what the pane adds)",
                      .ours = o,
                      .reference = b,
                      .referenceName = "106 AccordionRows built bare",
                      .unit = "ms",
                      .goal = "<= 1.50x",
                      .met = o <= 1.5 * b},
                     work);
    store.setCredentialStore(nullptr);
    return 0;
}
