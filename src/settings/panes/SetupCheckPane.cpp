/*
 * Shows whether dictation can work right now, as rows that the constructor builds once and that
 * later passes only redraw. A show event or a change in the view model leads to evaluate(), which
 * first draws from the settings and the last known probe answers, then sends the slow questions to
 * a worker. The worker's reply is queued back to the application object and lands in answered(),
 * which stores it for this pane and for later ones and draws again. Three flags keep this in step:
 * one merges bursts of changes, the other two keep a single probe in flight with at most one to
 * follow.
 */
#include "settings/panes/SetupCheckPane.h"

#include "base/QueuedCall.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/PaneFactories.h"
#include "settings/panes/SettingsPanes.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tv {

namespace {

// Probes for a pane built without any: nothing is known, so nothing reads as ready.
class NoProbes final : public SetupProbes {
public:
    bool microphoneReady() override { return false; }
    bool accessibilityTrusted() override { return false; }
};

// Shared ownership matters because probe() copies the pointer into its worker task, which may
// still be running when the pane is destroyed.
std::shared_ptr<SetupProbes> probesOf(const PaneServices& services) {
    return services.setupProbes ? services.setupProbes : std::make_shared<NoProbes>();
}

// The last answers of any pane: a new pane starts from them instead of from "not ready".
ProbeAnswers& lastAnswers() {
    // Read by the constructor and written by answered(), with no lock, so both have to stay on the
    // GUI thread.
    static ProbeAnswers answers;
    return answers;
}

// Opens `url` when it formed and there is a desktop to take it; nothing otherwise.
std::function<void()> opener(DesktopServices* desktop, QUrl url) {
    // The checks run at each click, not when the button is made. `desktop` is held as a plain
    // pointer and must outlive the button.
    return [desktop, url = std::move(url)] {
        if (desktop && url.isValid() && !url.isEmpty()) desktop->open(url);
    };
}

const QColor kReadyColor(0x28, 0xa7, 0x45);
const QColor kWarningColor(0xf0, 0x8c, 0x00);

}  // namespace

SetupCheckPane::SetupCheckPane(PreferencesViewModel& model, const PaneServices& services, QWidget* parent)
    : PaneBody(title(PreferencesSection::SetupCheck), subtitle(PreferencesSection::SetupCheck), parent),
      model_(model),
      probes_(probesOf(services)),
      answers_(lastAnswers()),
      localModelState_(services.localModelState) {
    setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::SetupCheck));

    auto* ready = new Card(QStringLiteral("Ready to Dictate"));
    // The rows are made once; evaluate() redraws their icon, detail and button.
    for (const SetupChecks::Row& row : SetupChecks::readinessRows(
             PreferencesStore::shared(), model_.asrProvider(), answers_, localModel())) {
        const QString name = QStringLiteral("readiness.") + row.key;
        auto* line = new QWidget;
        line->setObjectName(name);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(10);

        auto* icon = new QLabel;
        icon->setObjectName(name + QStringLiteral(".icon"));
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon, 0, Qt::AlignVCenter);

        auto* text = new QWidget;
        auto* column = new QVBoxLayout(text);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        QLabel* heading = styledLabel(row.title, TextStyle::BodyMedium, false);
        heading->setObjectName(name + QStringLiteral(".title"));
        // Empty until draw() fills it at the end of this loop pass.
        QLabel* detail = styledLabel(QString(), TextStyle::Caption, true);
        detail->setObjectName(name + QStringLiteral(".detail"));
        column->addWidget(heading);
        column->addWidget(detail);
        layout->addWidget(text, 1, Qt::AlignVCenter);

        QPushButton* button = nullptr;
        // Any action other than None and MicrophoneSettings opens the accessibility settings, so a
        // new kind of action needs its own case here.
        if (row.action != SetupChecks::Row::Action::None) {
            const QUrl url = row.action == SetupChecks::Row::Action::MicrophoneSettings
                                 ? DesktopServices::soundSettingsURL()
                                 : DesktopServices::accessibilitySettingsURL();
            button = actionButton(name + QStringLiteral(".button"), QStringLiteral("Open Settings"),
                                  opener(services.desktop, url));
            button->setAccessibleName(row.title + QStringLiteral(": Open Settings"));
            layout->addWidget(button, 0, Qt::AlignVCenter);
        }
        // Must come before draw(), which finds the widgets by row key and returns early for a key
        // it does not know.
        rows_.insert(row.key, {icon, detail, button});
        ready->addWidget(line);
        draw(row);
    }
    addWidget(ready);

    auto* first = new Card(QStringLiteral("First Success"));
    // The callback is looked up at click time, so it may be set or replaced after the pane is
    // built.
    first->addWidget(paneRow({actionButton(QStringLiteral("runSetupAgain"), QStringLiteral("Run Setup Again..."),
                                           [&model] {
                                               if (model.onOnboardingOpen) model.onOnboardingOpen();
                                           }),
                              actionButton(QStringLiteral("openPreferencesGuide"), QStringLiteral("Open Preferences Guide"),
                                           opener(services.desktop, services.guideURL)),
                              nullptr},
                             8));
    first->addWidget(new Caption(QStringLiteral(
        "Use an enabled style hotkey in a text field. If nothing appears, this page shows which permission, "
        "provider, or hotkey is blocking the path.")));
    addWidget(first);

    // Every change the view model announces, whatever its signal.
    const QMetaObject* meta = model_.metaObject();
    // The lookup is by text, so scheduleEvaluate() must stay a slot with this exact signature. It
    // takes no arguments and can therefore be connected to signals with any parameters. Starting
    // at methodOffset() leaves out signals inherited from base classes, such as QObject's
    // destroyed().
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("scheduleEvaluate()"));
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal) connect(&model_, method, this, slot);
    }
}

void SetupCheckPane::evaluate() {
    // Cleared first, so that a timer still waiting does nothing. With a change followed at once by
    // a show event, the show evaluates and the timer then finds false.
    pending_ = false;
    redraw();
    probe();
}

void SetupCheckPane::redraw() {
    for (const SetupChecks::Row& row :
         SetupChecks::readinessRows(PreferencesStore::shared(), model_.asrProvider(), answers_, localModel()))
        draw(row);
}

std::optional<LocalModelState> SetupCheckPane::localModel() const {
    return localModelState_ ? localModelState_() : std::nullopt;
}

// The audio server and the accessibility bus may each take seconds to answer: asked on a worker,
// one question at a time, and a question asked meanwhile runs once the answer is in.
void SetupCheckPane::probe() {
    // Three requests during one probe set the same flag three times and lead to one further probe,
    // not three.
    if (probing_) {
        probeAgain_ = true;
        return;
    }
    probing_ = true;
    // The worker only carries this guarded pointer along; it is tested and used in the queued
    // call. The call goes to the application object because the pane may no longer exist by then.
    QPointer<SetupCheckPane> self(this);
    runOnPool([probes = probes_, self] {
        const ProbeAnswers answers{probes->microphoneReady(), probes->accessibilityTrusted()};
        queueCall(QCoreApplication::instance(), [self, answers] {
            if (self) self->answered(answers);
        });
    });
}

void SetupCheckPane::answered(const ProbeAnswers& answers) {
    // Has to be reset before the probe() below, which would otherwise take the old question for
    // one still running and only set probeAgain_ again.
    probing_ = false;
    answers_ = answers;
    lastAnswers() = answers;
    redraw();
    if (std::exchange(probeAgain_, false)) probe();
}

void SetupCheckPane::draw(const SetupChecks::Row& row) {
    // An unknown key yields a default entry with a null icon, so a row that did not exist when the
    // pane was built is skipped.
    const RowWidgets widgets = rows_.value(row.key);
    if (!widgets.icon) return;
    const QString symbol = row.ready ? QStringLiteral("checkmark.circle.fill")
                                     : QStringLiteral("exclamationmark.triangle.fill");
    widgets.icon->setPixmap(symbolIcon(symbol, row.ready ? kReadyColor : kWarningColor).pixmap(16, 16));
    widgets.icon->setAccessibleName(row.ready ? QStringLiteral("Ready") : QStringLiteral("Not ready"));
    widgets.detail->setText(row.detail);
    // Hidden, not deleted, because the row can turn not ready again. Rows without an action have
    // no button.
    if (widgets.button) widgets.button->setVisible(!row.ready);
}

void SetupCheckPane::showEvent(QShowEvent* event) {
    // Runs before the base class handles the event, so the rows already reflect the current
    // settings. The constructor asks no probes; the first question goes out from here.
    evaluate();
    PaneBody::showEvent(event);
}

void SetupCheckPane::scheduleEvaluate() {
    // A burst of changes (a refresh from the store) draws once.
    if (pending_) return;
    pending_ = true;
    // A zero timeout runs on a later turn of the event loop, after the current burst of signals.
    // With `this` as context, the call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (pending_) evaluate();
    });
}

QWidget* makeSetupCheckPane(PreferencesViewModel& model, const PaneServices& services) {
    return new SetupCheckPane(model, services);
}

}  // namespace tv
