#pragma once

#include "settings/SetupChecks.h"
#include "settings/controls/PaneLayout.h"

#include <QHash>
#include <QUrl>

class QLabel;
class QPushButton;

namespace tv {

class DesktopServices;
class PreferencesViewModel;
struct PaneServices;

// "Setup Check": five readiness rows ("readiness.<key>": microphone, accessibility, asr, llm,
// hotkeys, each with .icon, .title, .detail and, while not ready, .button) and the "First
// Success" card ("runSetupAgain", "openPreferencesGuide"). The rows are evaluated when the pane
// is built, each time it is shown, and a turn after any change the view model announces; it
// changes no setting. The system is asked on a worker thread: the rows show the last answer
// known until the new one arrives, and an answer for a pane that is gone is dropped.
class SetupCheckPane : public PaneBody {
    Q_OBJECT
public:
    SetupCheckPane(PreferencesViewModel& model, const PaneServices& services, QWidget* parent = nullptr);

    // Redraws every row from the store and the last answers, and asks the probes again.
    void evaluate();
    // Redraws the rows from the store, the last answers and the model's state, asking nothing.
    void redrawRows() { redraw(); }
    // Whether the probes' answer is still awaited.
    bool probing() const { return probing_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Q_SLOT void scheduleEvaluate();
    void draw(const SetupChecks::Row& row);
    void redraw();
    void probe();
    void answered(const ProbeAnswers& answers);
    std::optional<LocalModelState> localModel() const;

    struct RowWidgets {
        QLabel* icon = nullptr;
        QLabel* detail = nullptr;
        QPushButton* button = nullptr;
    };

    PreferencesViewModel& model_;
    std::shared_ptr<SetupProbes> probes_;
    ProbeAnswers answers_;
    std::function<std::optional<LocalModelState>()> localModelState_;
    QHash<QString, RowWidgets> rows_;
    bool pending_ = false;
    bool probing_ = false;
    bool probeAgain_ = false;  // asked again while an answer was awaited
};

}  // namespace tv
