#pragma once

#include "app/AppServices.h"
#include "app/DictationCycle.h"
#include "app/ShortDictationBypass.h"
#include "app/TranscriptionService.h"
#include "base/NotificationCenter.h"
#include "base/TranscriptionOutput.h"
#include "shell/MenuBarController.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTimer;

namespace tv {

class AppContextObserver;
class ConnectionTests;
class OnboardingViewModel;
class PlaygroundStore;
class PreferencesViewModel;
class PreferencesWindow;
class OnboardingWindow;
class AudioArchive;
class AudioDeviceManager;
class DictionaryViewModel;
class AudioRecorder;
class EscapeHotKey;
class FieldContextReader;
class HotKeyManager;
class HudController;
class StreamingTranscriber;

// The application object: creates every long-lived service at start-up, keeps the hot keys and
// the menu in step with the settings, and runs each dictation from the hot-key press to the paste
// and the history entry. GUI thread only; every callback into it holds it by QPointer.
//
// Split by concern: AppDelegateStartup.cpp (start-up, settings reactions), AppDelegateCycle.cpp
// (start, recording, stop, cancel), AppDelegateFinalize.cpp (finalizing, polish pipeline),
// AppDelegateActions.cpp (menu commands, windows, clear-all).
class AppDelegate : public QObject, public MenuBarActionHandler {
    Q_OBJECT
public:
    struct PolishOutput {
        QString text;
        QString input;  // what the polisher was given: the transcript after the word replacements
        Provider provider = Provider::LocalMLX;
        bool success = false;
        bool llmRan = false;
        std::optional<LLMSkipReason> skipReason;
    };

    explicit AppDelegate(AppServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence; once.
    void applicationDidFinishLaunching();

    // --- Settings reactions and hot-key registration
    QList<PresetIdentity> allActivePresetIdentities() const;
    void rebuildHotKey(const PresetIdentity& identity);
    // The menu's notice of what this session lacks, with the hot keys' current problems.
    void refreshPlatformNotice();
    void rebuildAllCustomHotKeys();
    static std::optional<PresetIdentity> identityFromStorageKey(const QString& key);
    void handleModelChanged();
    void handleTranscriberStateChange(const TranscriptionService::State& state);
    QString readyDetail() const;
    static QString modelShortName(const QString& modelName);

    // --- The dictation cycle
    void startRecording(const PresetIdentity& preset);
    std::pair<PresetIdentity, std::optional<LLMSelection>> applySmartRouting(
        const PresetIdentity& requested, const std::optional<QString>& frontmostBundleID) const;
    void stopAndTranscribe(bool triggeredByTimeout);
    void cancelRecording();
    void handleEscPress();
    void resetAllHotKeyToggles();

    // --- Menu commands and the operations other parts of the shell call
    void openPreferences() override;
    void openOnboarding() override;
    void openArchiveDirectory() override;
    void openVocabularyFile() override;
    void openSmartCorrectionsFile() override;
    void openWordReplacementsFile() override;
    void openSearchHistoryWindow() override;
    void copyHistoryEntry(const HistoryEntry& entry) override;
    void clearHistory() override;
    void selectModel(ModelChoice choice) override;
    void selectASRProvider(Provider provider) override;
    void selectLLMProvider(Provider provider) override;
    void selectLLMEndpoint(const QUuid& id) override;
    void injectSnippet(const Snippet& snippet) override;
    void toggleLaunchAtLogin() override;
    void showLastError() override;
    void showOnboarding();
    void showPreferences();
    // The Dictionary pane's model over the dictionary objects the dictation cycle uses now,
    // remade when those were replaced; null when they are not the layers' own (a test's fakes).
    DictionaryViewModel* dictionaryModel();
    void shortcutStartDictation();
    void shortcutToggleDictation(const PresetIdentity& style);
    std::optional<QString> shortcutLastTranscript() const;
    // The settings window's connection tests, made on first use (ConnectionTests::weakly()
    // wraps them for the window's callbacks).
    ConnectionTests& connectionTests();
    OnboardingWindow* onboardingWindow() const { return onboardingWindow_.get(); }
    // Made on the first request and kept: reopening shows the same window and section.
    PreferencesWindow* preferencesWindow() const { return preferencesWindow_.get(); }
    PreferencesViewModel* preferencesModel() const { return preferencesModel_.get(); }
    // The playground's store, made on first use and kept for the process.
    PlaygroundStore& playground();
    // Runs the event loop until the paste chain is idle or `timeoutMs` passed: a quit during a
    // paste still puts the user's clipboard back.
    void drainPendingInsertions(int timeoutMs);
    // Asks, then deletes the user's data; the result line, or none when the user cancelled.
    std::optional<QString> confirmAndClearAllData();

    // --- Polish
    static Provider resolveEffectiveLLMProvider(Provider requested);
    std::unique_ptr<Polisher> polisherFor(Provider provider, const std::optional<OpenAICompatEndpoint>& endpointOverride);

    // --- State, for tests and the shell
    bool isRecording() const { return isRecording_; }
    std::shared_ptr<DictationCycle> currentCycle() const { return currentCycle_; }
    bool escGrabbed() const { return escCancelHotKey_ != nullptr; }
    MenuBarController* menuBarController() const { return menuBarController_.get(); }
    HudController* hudController() const { return hudController_.get(); }
    TextInjector* injector() const { return injector_.get(); }
    TranscriptionService* transcriber() const { return transcriber_.get(); }
    AudioRecorder* recorder() const { return recorder_.get(); }
    StreamingTranscriber* streamingTranscriber() const { return streamingTranscriber_.get(); }
    HistoryService* history() const { return history_.get(); }
    const QHash<QString, HotKeyManager*> hotKeyManagers() const;
    // Timer length for a stored maximum: at least 30 s, at most a day.
    static int recordingLimitSeconds(int stored);

    static constexpr int kEditFullFieldThreshold = 500;

signals:
    // After each dictation's stop sequence, whichever way it ended (tests wait for it).
    void cycleEnded();
    // The history, metadata store, index, learner and dictionary files were made anew on a new
    // data folder; whoever holds one of the old objects takes the new ones.
    void dataFolderServicesReopened();

private:
    // An open search window takes the current index and searches again.
    void refreshSearchWindow();
    // The services whose files live in the data folder, opened on the folder as it is now, and
    // the index checked against the metadata files there.
    void openDataFolderServices();
    // After a change of "dataDirectoryPath" that names another folder.
    void reopenDataFolderServices();
    // Cycle internals.
    void startRecordingForCycle();
    void startRecordingLocal(const std::shared_ptr<DictationCycle>& cycle);
    void startRecordingCloud(const std::shared_ptr<DictationCycle>& cycle);
    std::shared_ptr<CloudASRBackend> makeCloudBackend(const DictationCycle& cycle);
    void installEscCancelHotKey();
    void releaseEscCancelHotKey();
    void bailOutOfCycle();
    void endCycleAfterStartFailure(const std::shared_ptr<DictationCycle>& cycle);
    void recorderStartFailed(const QString& reason);
    bool isCurrent(const DictationCycle& cycle) const { return currentCycle_ && currentCycle_->id == cycle.id; }
    // The cycle may change the status, HUD and keys: it is current, or no newer one replaced it.
    bool ownsUI(const DictationCycle& cycle) const { return !currentCycle_ || isCurrent(cycle); }
    void runStopSequence(std::shared_ptr<DictationCycle> cycle, std::optional<QFuture<void>> streamingStart,
                         double duration);
    void stopLocal(const std::shared_ptr<DictationCycle>& cycle, double duration);
    void stopCloud(const std::shared_ptr<DictationCycle>& cycle, double duration);
    void endEarly(const std::shared_ptr<DictationCycle>& cycle);
    void failStop(const std::shared_ptr<DictationCycle>& cycle, const QString& description);
    void finishStop(const std::shared_ptr<DictationCycle>& cycle, const TranscriptionOutput& output,
                    const std::optional<QString>& audioURL, double duration);

    // Finalizing.
    void finalizeTranscription(std::shared_ptr<DictationCycle> cycle, TranscriptionOutput raw,
                               std::optional<QString> audioURL, std::optional<double> duration,
                               std::function<void()> done);
    void deliverPolished(const std::shared_ptr<DictationCycle>& cycle, const TranscriptionOutput& raw,
                         const std::optional<QString>& audioURL, std::optional<double> duration,
                         PolishOutput result, CycleTime polishStart);
    void runPolishPipeline(const QString& text, const DictationCycle& cycle, const std::optional<QString>& language,
                           std::optional<double> duration, std::function<void(PolishOutput)> done);
    void attemptPolish(std::shared_ptr<Polisher> polisher, Provider provider, const QString& text,
                       const PolishContext& context, std::function<void(const PolishOutcome&)> done);
    QString applyReplacements(const QString& text) const;
    void appendHistory(const QString& text, const TranscriptionOutput& raw, const std::optional<QString>& audioURL,
                       std::optional<double> duration);
    // Runs the history and metadata writes left for after a paste.
    void flushPendingRecords();
    void writeMetadata(const DictationCycle& cycle, const TranscriptionOutput& raw, const QString& delivered,
                       const std::optional<QString>& audioURL, std::optional<double> duration,
                       const PolishOutput& result);
    static QString polisherKind(const PolishOutput& result);
    static QString speechModelLabel(Provider provider);
    void hideHud();

    // Menu helpers.
    void menuError(const QString& message, const std::optional<QUrl>& url = std::nullopt);
    void renderMenu(AppStatus status, const std::optional<QString>& detail = std::nullopt);
    void openFile(EditableDictionary* file, const QString& defaultName);
    void onPreferencesChanged(const QString& key);
    void wirePreferences(PreferencesViewModel& model);
    void wireInjectorCallbacks();

    AppServices services_;
    std::unique_ptr<AudioArchive> archive_;  // first: the recorder and the live transcriber use it
    std::unique_ptr<MenuBarController> menuBarController_;
    std::unordered_map<PresetIdentity, std::unique_ptr<HotKeyManager>> presetHotKeys_;
    std::unique_ptr<AudioRecorder> recorder_;
    std::unique_ptr<TranscriptionService> transcriber_;
    std::unique_ptr<TextInjector> injector_;
    std::unique_ptr<HistoryService> history_;
    std::shared_ptr<VocabularyService> vocabulary_;
    std::shared_ptr<WordReplacementService> wordReplacements_;
    std::shared_ptr<SmartCorrectionService> smartCorrections_;
    std::unique_ptr<AppContextObserver> appContext_;
    std::unique_ptr<FieldContextReader> fieldReader_;
    std::unique_ptr<AudioDeviceManager> audioDeviceManager_;
    std::unique_ptr<MicrophoneChoices> microphones_;
    std::unique_ptr<StreamingTranscriber> streamingTranscriber_;
    std::unique_ptr<MetadataService> transcriptStore_;
    std::unique_ptr<SearchIndexService> searchIndex_;
    std::unique_ptr<LearnerService> shadowLearner_;
    QString dataFolder_;  // where the services above were opened, cleaned
    // The dictionary files and learner of earlier data folders: a view over them made elsewhere
    // (the settings' dictionary model) may still refer to them until it takes the new ones.
    std::vector<std::shared_ptr<void>> formerDictionaries_;
    std::unique_ptr<HudController> hudController_;
    // The Dictionary pane's model and the dictionary objects it edits (shared, so a replacement
    // leaves it whole); before the settings window, whose pane holds the model.
    struct DictionaryEditor;
    std::shared_ptr<DictionaryEditor> dictionaryEditor_;
    bool isRecording_ = false;
    // A dictation that could not start keeps its error status until the next one starts: model
    // reports and settings changes meanwhile do not put "Ready" back.
    bool startFailureShown_ = false;
    QTimer* recordingTimeoutTask_ = nullptr;
    ScopedObserver preferencesObserver_;
    // A settings write the file refused, whoever wrote it (menu, onboarding), shows in the menu.
    ScopedObserver preferencesRefusalObserver_;
    std::optional<QFuture<void>> streamingStartTask_;
    std::unique_ptr<EscapeHotKey> escCancelHotKey_;
    std::shared_ptr<DictationCycle> currentCycle_;
    // What the Setup Check pane asks of the session; made with the settings window, outlives it.
    std::shared_ptr<class SetupProbes> setupProbes_;
    // Made on the first opening, kept for the application's life: reopening keeps the choices.
    std::unique_ptr<OnboardingViewModel> onboardingModel_;
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
    std::unique_ptr<ConnectionTests> connectionTests_;
    // The playground's input and lanes for the process's life; before the window, whose panes
    // hold it.
    std::unique_ptr<PlaygroundStore> playground_;
    // After the model: the panes hold bindings to it, so the window goes first.
    std::unique_ptr<PreferencesViewModel> preferencesModel_;
    std::unique_ptr<PreferencesWindow> preferencesWindow_;
    std::unordered_map<quint64, std::shared_ptr<Polisher>> polishers_;
    std::vector<std::function<void()>> pendingRecords_;
    quint64 polisherTicket_ = 0;
};

}  // namespace tv
