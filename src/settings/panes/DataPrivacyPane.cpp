#include "settings/panes/PaneFactories.h"

#include "settings/panes/SettingsPanes.h"

namespace tv {

QWidget* makeDataPrivacyPane(PreferencesViewModel&, const PaneServices&) { return nullptr; }

}  // namespace tv
