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
// changes no setting.
class SetupCheckPane : public PaneBody {
    Q_OBJECT
public:
    SetupCheckPane(PreferencesViewModel& model, const PaneServices& services, QWidget* parent = nullptr);

    // Asks the store and the probes again and redraws every row.
    void evaluate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Q_SLOT void scheduleEvaluate();
    void draw(const SetupChecks::Row& row);

    struct RowWidgets {
        QLabel* icon = nullptr;
        QLabel* detail = nullptr;
        QPushButton* button = nullptr;
    };

    PreferencesViewModel& model_;
    SetupProbes& probes_;
    QHash<QString, RowWidgets> rows_;
    bool pending_ = false;
};

}  // namespace tv
