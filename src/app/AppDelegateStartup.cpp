/*
 * Builds the application's services at launch, reopens those tied to the data folder when it
 * moves, and keeps hotkeys, menu status and error messages in step with the preferences and the
 * speech model. Launch opens the data folder first, then makes the transcriber, recorder and
 * injector, then the menu and HUD, and last the hotkeys and preference observers. Many platform
 * services are optional: without one, the object that needs it is not built, and later code tests
 * the pointer. Callbacks hold the delegate by QPointer, and those from the recorder and the index
 * refresh go through queueCall before they touch it.
 */
#include "app/AppDelegate.h"
#include "base/QueuedCall.h"

#include "app/AudioDeviceManager.h"
#include "app/AudioRecorder.h"
#include "app/ConnectionTests.h"
#include "app/StreamingTranscriber.h"
#include "base/BuildInfo.h"
#include "base/Logger.h"
#include "base/Notifications.h"
#include "cloud_asr/CloudEndpoints.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "history/AudioArchive.h"
#include "history/DataFolder.h"
#include "insertion/AppContextObserver.h"
#include "insertion/FieldContextReader.h"
#include "platform/Accessibility.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/PlaygroundStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "settings/panes/SetupCheckPane.h"
#include "shell/HotKeyBinding.h"
#include "shell/HotKeyManager.h"
#include "shell/HudController.h"
#include "shell/OnboardingWindow.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tv {

namespace {

const QString kDash = QStringLiteral(" \u2014 ");

// The device manager as the microphone submenu reads it.
class DeviceManagerChoices final : public MicrophoneChoices {
public:
    // Keeps a reference, not ownership, so the device manager must outlive this adapter; launch
    // therefore makes the manager first.
    explicit DeviceManagerChoices(AudioDeviceManager& manager) : manager_(manager) {}
    void refresh() override { manager_.refresh(); }
    std::vector<AudioInputInfo> devices() const override { return manager_.devices(); }
    QString selectedDeviceName() const override { return manager_.selectedDeviceName(); }
    std::optional<QString> selectedUID() const override { return manager_.selectedUID(); }
    void setSelectedUID(const std::optional<QString>& uid) override { manager_.setSelectedUID(uid); }

private:
    AudioDeviceManager& manager_;
};

// Also false for a provider without speech recognition, so a false answer does not by itself mean
// LocalWhisper.
bool isCloudSpeech(Provider p) { return supportsASR(p) && p != Provider::LocalWhisper; }

}  // namespace

// Just stores the services. The objects built from them come in applicationDidFinishLaunching, so
// until then their pointers are empty.
AppDelegate::AppDelegate(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

AppDelegate::~AppDelegate() {
    // A dictation pasted in the last turn is still owed its history entry.
    flushPendingRecords();
    // The cycle's callbacks hold this object by QPointer; what is left to do is end capture and
    // release the keys before the services go.
    menuBarController_.reset();
    presetHotKeys_.clear();
    escCancelHotKey_.reset();
    if (currentCycle_ && currentCycle_->cloudBackend) currentCycle_->cloudBackend->cancel();
}

// The order of steps matters here: later objects take references or raw pointers to earlier ones,
// and the callbacks that write to the menu are mostly connected once it exists.
void AppDelegate::applicationDidFinishLaunching() {
    PreferencesStore& store = PreferencesStore::shared();
    Logger::info(BuildInfo::launchLogLine());
    if (const QString line = facilitiesLogLine(services_.facilities); !line.isEmpty()) Logger::info(line);
    if (const QString overrides = CloudEndpoints::overridesLogLine(); !overrides.isEmpty())
        Logger::info(overrides);

    // Comes before the recorder and the streaming transcriber, which are both constructed with a
    // reference to it.
    archive_ = std::make_unique<AudioArchive>();
    // Runs before the transcriber is made, because that takes vocabulary_ just below, and before
    // the menu, which takes the history.
    openDataFolderServices();

    if (services_.whisperRuntime) {
        transcriber_ = std::make_unique<TranscriptionService>(services_.whisperRuntime);
        transcriber_->setVocabulary(vocabulary_);
    }
    if (services_.audioCapture) {
        audioDeviceManager_ = std::make_unique<AudioDeviceManager>(services_.audioCapture);
        microphones_ = std::make_unique<DeviceManagerChoices>(*audioDeviceManager_);
        recorder_ = std::make_unique<AudioRecorder>(*archive_, services_.audioCapture);
        recorder_->setPreferredDeviceID(audioDeviceManager_->selectedDeviceID());
        QPointer<AppDelegate> self(this);
        // The failure is handled in a queued call, not inside the recorder's own callback, and
        // self is tested again there because the delegate may go in between.
        recorder_->setOnStartFailed([self](const QString& reason) {
            queueCall(
                self.data(), [self, reason] { if (self) self->recorderStartFailed(reason); });
        });
    }

    // Pasting needs both the clipboard and the key synthesizer; with one alone there is no
    // injector, and wireInjectorCallbacks returns at once.
    if (services_.insertion.pasteboard && services_.insertion.keys)
        injector_ = std::make_unique<TextInjector>(services_.insertion);
    if (services_.workspace) {
        appContext_ = std::make_unique<AppContextObserver>(*services_.workspace);
        // The field reader needs the workspace as well as accessibility, hence the nested test.
        if (services_.accessibility)
            fieldReader_ = std::make_unique<FieldContextReader>(*services_.accessibility, *services_.workspace);
    }

    if (services_.whisperRuntime) {
        streamingTranscriber_ = std::make_unique<StreamingTranscriber>(*archive_, services_.whisperRuntime);
        QPointer<AppDelegate> self(this);
        streamingTranscriber_->onPartialText = [self](const QString& text) {
            // The HUD is made further down, so it is looked up when text arrives and not captured
            // here.
            if (self && self->hudController_) self->hudController_->updateTranscript(text);
        };
        streamingTranscriber_->onError = [self](const StreamingError& error) {
            if (self) self->menuError(QStringLiteral("Streaming failed: ") + error.description());
        };
    }

    // The menu keeps what it is given as plain pointers, so reopenDataFolderServices has to hand
    // it the new history. The microphones pointer is null without audio capture.
    menuBarController_ = std::make_unique<MenuBarController>(history_.get(), microphones_.get(), services_.desktop);
    menuBarController_->setActionHandler(this, this);
    // What a dictation shows and checks comes once the tray item is up: the HUD's window, the
    // icons' check (which draws one) and the look at XTEST (an X connection of its own).
    if (const QString problem = bundledIconsProblem(); !problem.isEmpty()) Logger::error(problem);
    if (services_.accessibility && !services_.accessibility->isTrusted())
        Logger::info(QStringLiteral(
            "Accessibility is not available yet (XTEST and the accessibility bus are needed to paste)"));
    hudController_ = std::make_unique<HudController>();
    if (recorder_) {
        // Level updates depend on the HUD alone, so they guard that object instead of the
        // delegate.
        QPointer<HudController> hud(hudController_.get());
        recorder_->setOnLevel([hud](float level) {
            queueCall(
                hud.data(), [hud, level] { if (hud) hud->updateLevel(level); });
        });
    }
    // Hotkeys come after the menu and HUD, so a press finds both in place. The notice follows
    // because it collects the install errors of the managers just made.
    for (const PresetIdentity& identity : allActivePresetIdentities()) rebuildHotKey(identity);
    refreshPlatformNotice();

    // Connected after the menu exists, since the handler returns early without one, and before
    // prepare is queued below, so the first load is reported.
    if (transcriber_) {
        QPointer<AppDelegate> self(this);
        transcriber_->onStateChange = [self](const TranscriptionService::State& state) {
            if (self) self->handleTranscriberStateChange(state);
        };
    }
    wireInjectorCallbacks();

    QPointer<AppDelegate> self(this);
    preferencesObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            Notifications::PreferencesDidChange, this,
            [self](const Notification& n) {
                const QVariant key = n.userInfo.value(Notifications::KeyUserInfo);
                // A notification without a text key is ignored, because onPreferencesChanged
                // chooses its reaction by key.
                if (self && key.typeId() == QMetaType::QString) self->onPreferencesChanged(key.toString());
            },
            NotificationCenter::Delivery::Queued));
    preferencesRefusalObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            Notifications::PreferencesWriteFailed, this,
            [self](const Notification& n) {
                if (self) self->menuError(n.userInfo.value(Notifications::ErrorUserInfo).toString());
            },
            NotificationCenter::Delivery::Queued));

    if (!store.onboardingCompleted()) showOnboarding();
    // Audio capture needs no grant on this desktop: the audio server serves every client.
    Logger::info(QStringLiteral("Microphone access granted: true"));

    // The zero timer puts the load off until the event loop runs, so launch can finish first. The
    // name is read now and copied into the call.
    if (transcriber_) {
        const QString model = store.modelName();
        QTimer::singleShot(0, this, [self, model] {
            if (self && self->transcriber_) self->transcriber_->prepare(model);
        });
    }

    if (store.llmProvider() == Provider::LocalMLX && services_.localLLM) {
        const LocalLLMChoice choice = store.localLLMChoice();
        // A model that is not on disk is left alone, so launch does not ask the service to load
        // something it would first have to fetch.
        if (services_.localLLM->isModelOnDisk(choice)) {
            Logger::info(QStringLiteral("Preloading Local LLM ") + shortName(choice) + " at startup");
            services_.localLLM->preload(choice);
        }
    }
}

// Used at launch and again after a folder change, so it must work both on empty members and on
// ones that still hold the former folder's objects.
void AppDelegate::openDataFolderServices() {
    const QString root = DataLocation::rootDirectory();
    // Kept in cleaned form so that onPreferencesChanged can tell a real move from another spelling
    // of the same path.
    dataFolder_ = QDir::cleanPath(root);
    // Made 0700 and marked as ours before anything of ours is written there.
    if (const auto failure = DataFolder::prepare(root)) Logger::error("Data folder " + root + ": " + *failure);
    if (services_.makeHistory) history_ = services_.makeHistory();
    // The assignment inside the condition is meant: the factory's result is stored and, if it is
    // not null, its file is created.
    if (services_.makeVocabulary && (vocabulary_ = services_.makeVocabulary())) vocabulary_->ensureFileExists();
    if (services_.makeWordReplacements && (wordReplacements_ = services_.makeWordReplacements()))
        wordReplacements_->ensureFileExists();
    if (services_.makeSmartCorrections && (smartCorrections_ = services_.makeSmartCorrections()))
        smartCorrections_->ensureFileExists();
    if (services_.makeMetadataStore) transcriptStore_ = services_.makeMetadataStore(QDir(root).filePath("transcripts"));
    if (services_.makeSearchIndex) searchIndex_ = services_.makeSearchIndex();
    if (services_.makeShadowLearner) shadowLearner_ = services_.makeShadowLearner();

    // The refresh reads transcripts into the index, so it needs both; if either factory is absent,
    // it is skipped.
    if (transcriptStore_ && searchIndex_) {
        // On a worker: at 100,000 files the check and the rebuild take seconds. The callback runs
        // there; the index's owner stops that worker before this object goes.
        QPointer<AppDelegate> self(this);
        searchIndex_->refreshFromDisk(*transcriptStore_, [self] {
            queueCall(
                self.data(), [self] { if (self) self->refreshSearchWindow(); });
        });
    }
}

// Moves the services to the new folder: finish old writes, close the old index, set the
// dictionaries aside, open the new set, then hand it to the objects that used the old one.
void AppDelegate::reopenDataFolderServices() {
    // A dictation pasted before the change is written where the data was then.
    flushPendingRecords();
    // As a clear-all does: the old index lets go of its database before the new one opens.
    if (searchIndex_) searchIndex_->close();
    // The old dictionaries are kept, not destroyed, as other objects may still point to them. The
    // moves leave the members empty until openDataFolderServices fills them.
    formerDictionaries_.insert(formerDictionaries_.end(),
                               {std::move(vocabulary_), std::move(wordReplacements_), std::move(smartCorrections_),
                                std::shared_ptr<LearnerService>(std::move(shadowLearner_))});
    Logger::info("Data folder changed to " + QDir::cleanPath(DataLocation::rootDirectory()) +
                 "; reopening history, transcripts, index and dictionary files there");
    openDataFolderServices();
    // The transcriber and the menu were given the former objects, so they are updated before the
    // search window is refreshed.
    if (transcriber_) transcriber_->setVocabulary(vocabulary_);
    if (menuBarController_) menuBarController_->setHistory(history_.get());
    refreshSearchWindow();
    // Sent last, so that listeners already find the new services in place.
    emit dataFolderServicesReopened();
}

void AppDelegate::wireInjectorCallbacks() {
    if (!injector_) return;
    // Records waiting for a paste are written when a paste job ends, so a finished dictation does
    // not stay pending until the next flush.
    connect(injector_.get(), &TextInjector::jobFinished, this, &AppDelegate::flushPendingRecords);
    QPointer<AppDelegate> self(this);
    injector_->onAccessibilityDenied = [self] {
        if (!self) return;
        // A backend that knows why (the desktop portal's answer) says so instead.
        if (const KeySynthesizer* keys = self->services_.insertion.keys; keys && !keys->failureReason().isEmpty())
            return self->menuError(keys->failureReason());
        self->menuError(QStringLiteral("Enable Talvaron under your desktop's Settings > Accessibility so it "
                                       "can paste the transcription."),
                        DesktopServices::accessibilitySettingsURL());
    };
    injector_->onPasteboardWriteFailed = [self] {
        if (self)
            self->menuError(QStringLiteral(
                "Pasteboard write rejected by the system (Secure Clipboard policy?); dictation was not pasted."));
    };
    injector_->onPasteOutcomeUnverified = [self](std::optional<QString> bundleID) {
        if (!self) return;
        // Three names are possible. Without a bundle ID the text says "the focused app"; with an
        // ID that matches no named running application it shows the ID itself; otherwise it shows
        // the localized name of the topmost match.
        QString name = QStringLiteral("the focused app");
        if (bundleID) {
            name = *bundleID;
            if (self->services_.workspace)
                for (const RunningApplication& app : self->services_.workspace->applicationsTopmostFirst())
                    if (app.bundleID == bundleID && app.localizedName && !app.localizedName->isEmpty()) {
                        name = *app.localizedName;
                        break;
                    }
        }
        self->menuError(QStringLiteral("Couldn't paste into ") + name +
                        ". Text is on the clipboard \u2014 press Ctrl+V to insert it.");
    };
}

// Before the menu exists, or after it is gone, the message is dropped without a trace in the log.
void AppDelegate::menuError(const QString& message, const std::optional<QUrl>& url) {
    if (menuBarController_) menuBarController_->setLastError(message, url);
}

void AppDelegate::renderMenu(AppStatus status, const std::optional<QString>& detail) {
    if (menuBarController_) menuBarController_->render(status, detail);
}

// --- Settings reactions

void AppDelegate::onPreferencesChanged(const QString& key) {
    if (key == QLatin1String(DataLocation::kOverrideKey)) {
        // Compares the folder now in effect with the open one. A change from "/data/tv" to
        // "/data/tv/" cleans to the same path and reopens nothing.
        if (QDir::cleanPath(DataLocation::rootDirectory()) != dataFolder_) reopenDataFolderServices();
    } else if (key == QLatin1String("modelName")) {
        handleModelChanged();
    } else if (key.startsWith(QLatin1String("preset_")) &&
               (key.endsWith(QLatin1String("_hotKey")) || key.endsWith(QLatin1String("_triggerStyle")) ||
                key.endsWith(QLatin1String("_enabled")))) {
        // Rebuilds just the hotkey the setting belongs to; a key that yields no identity changes
        // no hotkey.
        if (const auto identity = identityFromStorageKey(key)) rebuildHotKey(*identity);
        refreshPlatformNotice();
    } else if (key == QLatin1String("customPresets")) {
        rebuildAllCustomHotKeys();
        refreshPlatformNotice();
    } else if (key == QLatin1String("asrProvider") || key == QLatin1String("llmProvider") ||
               key == QLatin1String("volcengineMode") || key == QLatin1String("activeOpenAICompatEndpointID") ||
               key == QLatin1String("openAICompatEndpoints")) {
        // These settings change the text of the ready line. It is not drawn over a running
        // recording or over a failed start that is still shown.
        if (!isRecording_ && !startFailureShown_) renderMenu(AppStatus::Ready, readyDetail());
    }
}

QList<PresetIdentity> AppDelegate::allActivePresetIdentities() const {
    QList<PresetIdentity> all = PresetIdentity::allBuiltIn();
    for (const CustomPreset& c : PreferencesStore::shared().customPresets()) all.append(PresetIdentity::custom(c.id));
    return all;
}

// Turns a key such as "preset_custom_<uuid>_hotKey" back into its preset: the prefix goes, the
// suffix is chopped, and "custom_<uuid>" is left to parse.
std::optional<PresetIdentity> AppDelegate::identityFromStorageKey(const QString& key) {
    // Drops the seven characters of "preset_" without checking them, so the caller must have
    // tested the prefix.
    QString rest = key.mid(7);
    bool matched = false;
    for (const char* suffix : {"_hotKey", "_triggerStyle", "_enabled"}) {
        if (rest.endsWith(QLatin1String(suffix))) {
            rest.chop(static_cast<int>(qstrlen(suffix)));
            matched = true;
            break;
        }
    }
    if (!matched) return std::nullopt;
    if (rest.startsWith(QLatin1String("custom_"))) {
        const QUuid id = QUuid::fromString(rest.mid(7));
        // fromString gives a null id for malformed text, so a damaged key does not become a custom
        // preset.
        if (id.isNull()) return std::nullopt;
        return PresetIdentity::custom(id);
    }
    if (const auto preset = fromRawValue<PolishPreset>(rest)) return PresetIdentity::builtIn(*preset);
    return std::nullopt;
}

// Replaces the hotkey of one preset, or just removes it if the preset is disabled or has no
// binding. The identity must not refer to a key inside presetHotKeys_, because the erase would
// destroy it while it is still needed.
void AppDelegate::rebuildHotKey(const PresetIdentity& identity) {
    // The old manager goes before the new one is made, so the two never hold the same keys at
    // once, and the early returns below leave no stale hotkey behind.
    presetHotKeys_.erase(identity);
    const PreferencesStore& store = PreferencesStore::shared();
    const HotKeyBinding binding = hotKey(identity, store);
    if (binding.isDisabled()) return;
    if (!store.isPresetEnabled(identity)) {
        Logger::info("[" + identity.id() + " hotkey] skipped registration: preset disabled by user");
        return;
    }
    if (!services_.hotKeys) return;
    auto manager = std::make_unique<HotKeyManager>(binding, store.triggerStyle(identity), identity.id(),
                                                   services_.hotKeys);
    QPointer<AppDelegate> self(this);
    manager->onPress = [self, identity] {
        if (self) self->startRecording(identity);
    };
    // Release carries no identity: it stops the current recording, whichever preset began it.
    manager->onRelease = [self] {
        if (self) self->stopAndTranscribe(false);
    };
    presetHotKeys_[identity] = std::move(manager);
}

// Reads the managers as they are now, so call it after hotkeys have been rebuilt; otherwise the
// notice shows the errors of the former set.
void AppDelegate::refreshPlatformNotice() {
    if (!menuBarController_) return;
    QStringList problems;
    for (const auto& [identity, manager] : presetHotKeys_) problems.append(manager->installError());
    problems.sort();  // the map's order is no order
    menuBarController_->setPlatformNotice(facilitiesMenuNotice(services_.facilities, problems));
}

// Brings the custom hotkeys in line with the stored presets. If A and B have hotkeys and the list
// now holds B and C, A is erased, B is rebuilt and C is added.
void AppDelegate::rebuildAllCustomHotKeys() {
    QSet<QUuid> ids;
    const QList<CustomPreset> customs = PreferencesStore::shared().customPresets();
    for (const CustomPreset& c : customs) ids.insert(c.id);
    for (auto it = presetHotKeys_.begin(); it != presetHotKeys_.end();) {
        const auto id = it->first.customID();
        // Built-in presets have no custom id, so they stay. Using the iterator that erase returns
        // keeps the loop valid after a removal.
        if (id && !ids.contains(*id))
            it = presetHotKeys_.erase(it);
        else
            ++it;
    }
    for (const CustomPreset& c : customs) rebuildHotKey(PresetIdentity::custom(c.id));
}

// The map hands out plain pointers that presetHotKeys_ still owns; each one ends when its hotkey
// is next rebuilt, so do not keep them.
const QHash<QString, HotKeyManager*> AppDelegate::hotKeyManagers() const {
    QHash<QString, HotKeyManager*> out;
    for (const auto& [identity, manager] : presetHotKeys_) out.insert(identity.id(), manager.get());
    return out;
}

// Reached from the preferences model's handler and from the "modelName" notification, so one
// choice can request the same name twice. The switch waits for the next turn of the event loop.
void AppDelegate::handleModelChanged() {
    const QString name = PreferencesStore::shared().modelName();
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, name] {
        if (self && self->transcriber_) self->transcriber_->switchModel(name);
    });
}

QString AppDelegate::modelShortName(const QString& modelName) {
    // A name that is no known ModelChoice is shown as it stands.
    if (const auto choice = fromRawValue<ModelChoice>(modelName)) return shortName(*choice);
    return modelName;
}

void AppDelegate::handleTranscriberStateChange(const TranscriptionService::State& state) {
    // Setup Check on screen follows the model's download and load as they go.
    if (preferencesWindow_)
        if (auto* setup = qobject_cast<SetupCheckPane*>(preferencesWindow_->pane())) setup->redrawRows();
    if (!menuBarController_) return;
    using Kind = TranscriptionService::State::Kind;
    // A dictation in flight keeps its own status (a model finishing its load while a cloud
    // dictation records must not read "Ready"); its end renders ready with the current detail.
    if (currentCycle_) {
        // During a dictation just a failure is noted, and only when the provider is not a cloud
        // one, since a cloud dictation does not depend on the local model.
        if (state.kind == Kind::Failed && !isCloudSpeech(PreferencesStore::shared().asrProvider()))
            menuBarController_->recordError(state.message);
        return;
    }
    if (isCloudSpeech(PreferencesStore::shared().asrProvider())) {
        // With a cloud provider the local model's state does not matter to the user, so the menu
        // stays ready, unless a failed start is still shown.
        if (!startFailureShown_) renderMenu(AppStatus::Ready, readyDetail());
        return;
    }
    const QString shortName = modelShortName(state.modelName);
    switch (state.kind) {
        case Kind::Downloading:
            // The fraction runs from 0 to 1 and is rounded: 0.456 becomes 45.6 and shows as "46%".
            renderMenu(AppStatus::Downloading, "Downloading " + shortName + ": " +
                                                   QString::number(std::lround(state.fraction * 100)) + "%");
            break;
        case Kind::Loading: renderMenu(AppStatus::Loading, "Loading " + shortName + "..."); break;
        case Kind::Ready:
            renderMenu(AppStatus::Ready, "Ready" + kDash + shortName);
            // A model that has loaded makes an earlier load error out of date, so the message is
            // cleared.
            menuBarController_->setLastError(std::nullopt, std::nullopt);
            break;
        // Sets the error message but leaves the status line as it was.
        case Kind::Failed: menuError(state.message); break;
        case Kind::Idle: renderMenu(AppStatus::Loading, QStringLiteral("Idle")); break;
    }
}

QString AppDelegate::readyDetail() const {
    const Provider provider = PreferencesStore::shared().asrProvider();
    if (provider == Provider::LocalWhisper) {
        // The model's name is added only once it is loaded; before that the line names the
        // provider alone.
        if (transcriber_ && transcriber_->state().isReady())
            return "Ready" + kDash + displayName(provider) + QStringLiteral(" \u00B7 ") +
                   modelShortName(transcriber_->state().modelName);
        return "Ready" + kDash + displayName(provider);
    }
    if (supportsASR(provider)) return "Ready" + kDash + displayName(provider);
    // Reached when the chosen provider offers no speech recognition, so there is no name to show.
    return QStringLiteral("Ready");
}

}  // namespace tv
