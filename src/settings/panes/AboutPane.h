#pragma once

#include "settings/controls/PaneLayout.h"
#include "settings/panes/SettingsPanes.h"

#include <optional>

class QLabel;
class QPushButton;

namespace tv {

// The build that runs, the project's website and a manual update check. Its state (the last
// outcome, an available update, a check in flight) starts idle with every new pane; a check
// still running when the pane goes away answers nobody.
class AboutPane : public PaneBody {
    Q_OBJECT
public:
    explicit AboutPane(const PaneServices& services, QWidget* parent = nullptr);

    void checkForUpdates();

private:
    void finish(const UpdateCheckOutcome& outcome);
    void openDownload();
    void render();

    PaneServices services_;
    BuildInfo::InfoDictionary info_;
    std::optional<QString> updateMessage_;
    std::optional<UpdateManifest> updateManifest_;
    bool isCheckingUpdates_ = false;

    QPushButton* check_;
    QPushButton* download_;
    QLabel* message_;
};

}  // namespace tv
