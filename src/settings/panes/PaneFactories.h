#pragma once

class QWidget;

namespace tv {

class PreferencesViewModel;
struct PaneServices;

// One builder per pane in a file of its own; nullptr while a section has no pane (the window then
// shows its stub).
QWidget* makeSetupCheckPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeASRServicePane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeLLMServicePane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makePresetsPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makePlaygroundPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeSmartRoutingPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeSnippetsPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeDictionaryPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeHistoryPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeStatsPane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeStoragePane(PreferencesViewModel& model, const PaneServices& services);
QWidget* makeDataPrivacyPane(PreferencesViewModel& model, const PaneServices& services);

}  // namespace tv
