#include "settings/panes/PaneFactories.h"

#include "settings/panes/SettingsPanes.h"

namespace tv {

QWidget* makeASRServicePane(PreferencesViewModel&, const PaneServices&) { return nullptr; }

}  // namespace tv
