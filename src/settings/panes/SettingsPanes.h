#pragma once

#include "base/BuildInfo.h"
#include "settings/PreferencesSection.h"
#include "shell/UpdateChecker.h"

#include <QImage>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace tv {

class DesktopServices;
class LoginItemService;
class PlaygroundStore;
class PreferencesViewModel;
class SettingsDialogs;

// What the panes need from outside the view model. Everything may stay unset; the defaults are
// the running build's own services.
struct PaneServices {
    // Runs one update check; `done` runs once on the GUI thread, never after `receiver` is gone.
    using UpdateCheck = std::function<void(const QString& currentVersion, QObject* receiver,
                                           std::function<void(const UpdateCheckOutcome&)> done)>;

    // Opens links and downloads in the default browser. Unset: they open nothing.
    DesktopServices* desktop = nullptr;
    // Where the launch-at-login status is read. Unset: the desktop's autostart folder. It must be
    // the service the view model was given.
    LoginItemService* loginItems = nullptr;
    // Unset: UpdateChecker::check against UpdateChecker::manifestURL().
    UpdateCheck checkForUpdates;
    // Unset: the information dictionary of this build.
    std::optional<BuildInfo::InfoDictionary> buildInfo;
    QUrl websiteURL = QUrl(QStringLiteral("https://talvaron.app"));
    // Folder and file choosers and alerts. Unset: QFileDialog and QMessageBox.
    SettingsDialogs* dialogs = nullptr;

    // --- Service panes (ASR Service, LLM Service)

    // --- Setup Check
    // The microphone and accessibility answers of its rows. Unset: neither reads as ready.
    std::shared_ptr<class SetupProbes> setupProbes;  // asked on worker threads, so shared with them
    // The selected on-device Whisper model as the transcriber holds it. Unset: not known, and
    // the ASR row reads the settings only.
    std::function<std::optional<struct LocalModelState>()> localModelState;
    // "Open Preferences Guide".
    QUrl guideURL = QUrl(QStringLiteral("https://talvaron.app/guide"));

    // --- Storage and Data & Privacy
    // They open folders through `desktop` and ask through `dialogs`.
    // True while a dictation records or is being finished: its recording and records are still
    // being written. A data-folder copy is refused then, and its switch waits. Unset: never.
    std::function<bool()> dictationActive;
    // Writes what the application still holds for the data folder (records waiting for a paste
    // to end), so that a copy finds them. Unset: nothing is held.
    std::function<void()> flushDataFolder;

    // --- Styles and Snippets

    // --- Smart Routing
    // An application's icon by its desktop-file id, called on a worker thread. Unset: the
    // desktop entry's Icon through the icon theme's folders.
    std::function<QImage(const QString& desktopFileID)> appIcon;

    // --- Playground
    // The application's one store of the playground's input and lanes. Unset: the section shows
    // its stub.
    PlaygroundStore* playground = nullptr;

    // --- Dictionary
    // Runs before the Dictionary pane is built: the application hands the view model the model of
    // its dictionary objects of the moment. Unset: the view model's dictionaryViewModel() as it is.
    std::function<void()> prepareDictionary;

    // --- History and Stats
};

// `services.dialogs`, else the widget dialogs of this process.
SettingsDialogs& dialogsOf(const PaneServices& services);

// The pane of a section, bound to `model`; nullptr for a section without a pane of its own (the
// window then shows its stub). `model` and the services must outlive the pane.
QWidget* makeSettingsPane(PreferencesSection section, PreferencesViewModel& model, const PaneServices& services);

}  // namespace tv
