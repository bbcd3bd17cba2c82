#pragma once

#include "base/NotificationCenter.h"
#include "config/AppProfile.h"
#include "config/Choices.h"
#include "config/CustomPreset.h"
#include "config/LocalLLMChoice.h"
#include "config/OpenAICompatEndpoint.h"
#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"
#include "config/Snippet.h"
#include "history/StatsAggregator.h"
#include "platform/audio/AudioCapture.h"
#include "refinement/DictionaryViewModel.h"
#include "refinement/OpenAICompatPreset.h"
#include "settings/Binding.h"
#include "shell/HotKeyBinding.h"
#include "shell/LaunchAtLogin.h"
#include "shell/MenuBarSources.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tv {

// The editor state of one style.
struct PresetConfig {
    HotKeyBinding hotKey;
    HotKeyTriggerStyle triggerStyle = HotKeyTriggerStyle::SingleTap;
    QString promptOverride;
    bool enabled = true;
    bool shortDictationBypassEnabled = false;

    friend bool operator==(const PresetConfig&, const PresetConfig&) = default;
};
using PresetConfigs = QHash<PresetIdentity, PresetConfig>;
using EndpointTestResults = QHash<QUuid, QString>;

// Settings read once at construction and written through the settings store on every later
// assignment: (type, property, Property); the store's getter and setter carry the same name.
#define TV_VM_STORED_PROPERTIES(X)                                      \
    X(QString, translationTargetLanguage, TranslationTargetLanguage)    \
    X(bool, autoDetectLanguage, AutoDetectLanguage)                     \
    X(bool, streamingEnabled, StreamingEnabled)                         \
    X(bool, disableReasoningDuringPolish, DisableReasoningDuringPolish) \
    X(bool, autoSpaceCJKLatin, AutoSpaceCJKLatin)                       \
    X(int, maxRecordingSeconds, MaxRecordingSeconds)                    \
    X(int, historyLimit, HistoryLimit)                                  \
    X(bool, playSoundOnStart, PlaySoundOnStart)                         \
    X(bool, playSoundOnStop, PlaySoundOnStop)                           \
    X(bool, writeTranscriptMetadata, WriteTranscriptMetadata)           \
    X(tv::LocalLLMChoice, localLLMChoice, LocalLLMChoice)               \
    X(QString, volcengineAppID, VolcengineAppID)                        \
    X(QString, volcengineResourceID, VolcengineResourceID)              \
    X(tv::VolcengineMode, volcengineMode, VolcengineMode)               \
    X(QString, doubaoModel, DoubaoModel)                                \
    X(QString, doubaoBaseURL, DoubaoBaseURL)                            \
    X(QString, dashscopeModel, DashscopeModel)                          \
    X(QString, dashscopeVocabularyID, DashscopeVocabularyID)            \
    X(QString, deepgramModel, DeepgramModel)                            \
    X(QString, sonioxModel, SonioxModel)                                \
    X(QString, tencentAppID, TencentAppID)                              \
    X(QString, tencentEngineModel, TencentEngineModel)                  \
    X(QString, tencentHotwordID, TencentHotwordID)                      \
    X(bool, assemblyAIFormatTurns, AssemblyAIFormatTurns)               \
    X(QString, iflytekAppID, IflytekAppID)                              \
    X(QString, iflytekLang, IflytekLang)                                \
    X(QString, speechmaticsEndpoint, SpeechmaticsEndpoint)              \
    X(QString, speechmaticsLanguage, SpeechmaticsLanguage)              \
    X(QString, speechmaticsOperatingPoint, SpeechmaticsOperatingPoint)

// The secrets: (property, Property); the credential store files each under the property's name.
#define TV_VM_CREDENTIAL_PROPERTIES(X)              \
    X(volcengineAccessToken, VolcengineAccessToken) \
    X(doubaoAPIKey, DoubaoAPIKey)                   \
    X(dashscopeAPIKey, DashscopeAPIKey)             \
    X(deepgramAPIKey, DeepgramAPIKey)               \
    X(sonioxAPIKey, SonioxAPIKey)                   \
    X(tencentSecretID, TencentSecretID)             \
    X(tencentSecretKey, TencentSecretKey)           \
    X(assemblyAIAPIKey, AssemblyAIAPIKey)           \
    X(iflytekAPIKey, IflytekAPIKey)                 \
    X(speechmaticsAPIKey, SpeechmaticsAPIKey)

// Published state without a write-through of its own (lists written by their operations, results
// of tests, status): (type, property, Property).
#define TV_VM_STATE_PROPERTIES(X)                                                   \
    X(tv::PresetConfigs, presetConfigs, PresetConfigs)                              \
    X(QList<tv::CustomPreset>, customPresets, CustomPresets)                        \
    X(QList<tv::Snippet>, snippets, Snippets)                                       \
    X(QList<tv::AppProfile>, appProfiles, AppProfiles)                              \
    X(QString, localLLMStatus, LocalLLMStatus)                                      \
    X(std::vector<tv::AudioInputInfo>, availableMicrophones, AvailableMicrophones)  \
    X(std::optional<QString>, clearAllResult, ClearAllResult)                       \
    X(tv::EndpointTestResults, endpointTestResults, EndpointTestResults)            \
    X(std::optional<tv::StatsSnapshot>, stats, Stats)                               \
    X(std::optional<QString>, doubaoTestResult, DoubaoTestResult)                   \
    X(std::optional<QString>, volcengineASRTestResult, VolcengineASRTestResult)     \
    X(std::optional<QString>, dashscopeASRTestResult, DashscopeASRTestResult)       \
    X(std::optional<QString>, deepgramASRTestResult, DeepgramASRTestResult)         \
    X(std::optional<QString>, sonioxASRTestResult, SonioxASRTestResult)             \
    X(std::optional<QString>, tencentASRTestResult, TencentASRTestResult)           \
    X(std::optional<QString>, assemblyAIASRTestResult, AssemblyAIASRTestResult)     \
    X(std::optional<QString>, iflytekASRTestResult, IflytekASRTestResult)           \
    X(std::optional<QString>, speechmaticsASRTestResult, SpeechmaticsASRTestResult) \
    X(QString, launchAtLoginError, LaunchAtLoginError)                              \
    X(QString, settingsWriteError, SettingsWriteError)

#define TV_VM_PROPERTY(Type, name, Name)                                 \
    Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed) \
public:                                                                  \
    const Type& name() const { return name##_; }                         \
    void set##Name(const Type& value);                                   \
    Q_SIGNAL void name##Changed();                                       \
                                                                         \
private:                                                                 \
    Type name##_{};

#define TV_VM_CREDENTIAL_PROPERTY(name, Name) TV_VM_PROPERTY(QString, name, Name)

// The one model behind every pane of the settings window: a published copy of each setting a
// pane edits, the four editable lists, the styles' editor state, the microphones, and the texts
// of the connection tests. Every assignment after construction (also of the value held) is
// written at once through the settings store and announced; construction writes nothing. A
// change notification from elsewhere brings back the handful of settings other parts of the
// program change (refreshFromStore). GUI thread only.
//
// The owner (the application object) plugs its services in after construction; any of them may
// stay unset, and then the operation that needs it does nothing.
class PreferencesViewModel final : public QObject {
    Q_OBJECT

    TV_VM_STORED_PROPERTIES(TV_VM_PROPERTY)
    TV_VM_CREDENTIAL_PROPERTIES(TV_VM_CREDENTIAL_PROPERTY)
    TV_VM_STATE_PROPERTIES(TV_VM_PROPERTY)

    TV_VM_PROPERTY(tv::ModelChoice, modelChoice, ModelChoice)
    TV_VM_PROPERTY(tv::Provider, asrProvider, AsrProvider)
    TV_VM_PROPERTY(tv::Provider, llmProvider, LlmProvider)
    TV_VM_PROPERTY(QString, preferredLanguage, PreferredLanguage)
    TV_VM_PROPERTY(QString, dataDirectoryPath, DataDirectoryPath)
    TV_VM_PROPERTY(int, shortDictationMaxCJKCharacters, ShortDictationMaxCJKCharacters)
    TV_VM_PROPERTY(int, shortDictationMaxWords, ShortDictationMaxWords)
    TV_VM_PROPERTY(bool, launchAtLogin, LaunchAtLogin)
    TV_VM_PROPERTY(QList<tv::OpenAICompatEndpoint>, openAICompatEndpoints, OpenAICompatEndpoints)
    TV_VM_PROPERTY(std::optional<QUuid>, activeOpenAICompatEndpointID, ActiveOpenAICompatEndpointID)
    TV_VM_PROPERTY(QSet<tv::Provider>, hiddenProviders, HiddenProviders)
    TV_VM_PROPERTY(tv::PresetIdentity, primaryPresetIdentity, PrimaryPresetIdentity)
    TV_VM_PROPERTY(std::optional<QString>, selectedMicrophoneUID, SelectedMicrophoneUID)

public:
    using Completion = std::function<void(const QString& line)>;
    // A connection test of the owner's: it reads the stored settings itself and calls the
    // completion once, on the GUI thread, with its result line.
    using ConnectionTest = std::function<void(Completion)>;
    using EndpointTest = std::function<void(const OpenAICompatEndpoint&, Completion)>;
    using StatsLoader = std::function<void(std::function<void(const StatsSnapshot&)>)>;

    static inline const QString kTesting = QStringLiteral("Testing...");

    // Reads every setting from the shared settings store. `loginItems` is where the login item
    // lives (the desktop's autostart folder unless a test says otherwise); it must outlive this.
    explicit PreferencesViewModel(LoginItemService& loginItems = LaunchAtLogin::defaultService(),
                                  QObject* parent = nullptr);
    ~PreferencesViewModel() override;

    // --- What the owner plugs in
    std::function<void()> onVocabularyOpen;
    std::function<void()> onSmartCorrectionsOpen;
    std::function<void()> onWordReplacementsOpen;
    std::function<void()> onArchiveOpen;
    std::function<void(ModelChoice)> onModelChange;
    std::function<void()> onOnboardingOpen;
    std::function<void()> onSearchHistoryOpen;
    // Asks for confirmation, clears all data and sets clearAllResult.
    std::function<void()> onClearAllData;
    EndpointTest onTestOpenAICompatEndpoint;
    StatsLoader onLoadStats;
    ConnectionTest onTestDoubaoConnection;
    ConnectionTest onTestVolcengineASRConnection;
    ConnectionTest onTestDashScopeASRConnection;
    ConnectionTest onTestDeepgramASRConnection;
    ConnectionTest onTestSonioxASRConnection;
    ConnectionTest onTestTencentASRConnection;
    ConnectionTest onTestAssemblyAIASRConnection;
    ConnectionTest onTestIflytekASRConnection;
    ConnectionTest onTestSpeechmaticsASRConnection;
    // Tears down the owner's tests in flight; called by cancelConnectionTests() and on destruction.
    std::function<void()> onCancelConnectionTests;

    // The application's live objects; set only when the owner has them. Neither is owned.
    void setDictionaryViewModel(DictionaryViewModel* model) { dictionaryViewModel_ = model; }
    DictionaryViewModel* dictionaryViewModel() const { return dictionaryViewModel_; }
    // The device manager as the menu reads it; it must outlive this object or be reset first.
    void setMicrophones(MicrophoneChoices* microphones) { microphones_ = microphones; }

    // --- Microphones
    void refreshMicrophones();

    // --- OpenAI-compatible endpoints
    // The new endpoint becomes active only when the stored active id names no listed endpoint.
    QUuid addEndpoint(const OpenAICompatPreset& preset);
    void removeEndpoint(const QUuid& id);
    // One string field of one endpoint; `apiKey`'s writeError says why the key was not stored.
    Binding<QString> endpointBinding(const QUuid& id, QString OpenAICompatEndpoint::*field);
    void runEndpointTest(const QUuid& id);
    // Why the last write of the endpoint's key was refused, or empty.
    QString endpointKeyError(const QUuid& id) const { return endpointKeyErrors_.value(id); }

    // --- Connection tests: "Testing...", then the owner's line
    void runDoubaoConnectionTest();
    void runVolcengineASRConnectionTest();
    void runDashScopeASRConnectionTest();
    void runDeepgramASRConnectionTest();
    void runSonioxASRConnectionTest();
    void runTencentASRConnectionTest();
    void runAssemblyAIASRConnectionTest();
    void runIflytekASRConnectionTest();
    void runSpeechmaticsASRConnectionTest();
    // The settings window went away: the tests in flight are torn down, their "Testing..." lines
    // cleared, and nothing they answer later is written. A section switch does not call this.
    void cancelConnectionTests();
    void loadStats();

    // --- Provider rows
    void hideProvider(Provider provider);
    void showProvider(Provider provider);

    // --- Custom styles, snippets, application profiles
    void removeCustomPreset(const QUuid& id);
    Binding<QString> customPresetBinding(const QUuid& id, QString CustomPreset::*field);
    Binding<bool> customPresetBinding(const QUuid& id, bool CustomPreset::*field);
    QUuid addSnippet(const QString& name, const QString& body);
    void removeSnippet(const QUuid& id);
    Binding<QString> snippetBinding(const QUuid& id, QString Snippet::*field);
    QUuid addAppProfile(const QString& bundleID, const QString& appName, const QString& presetStorageKey);
    void removeAppProfile(const QUuid& id);
    Binding<QString> appProfileBinding(const QUuid& id, QString AppProfile::*field);
    Binding<std::optional<LLMSelection>> appProfileLLMSelectionBinding(const QUuid& id);

    // --- Styles
    // Writes the given fields to the store (hot key, trigger style, prompt override, enabled,
    // short-dictation skipping, in that order), then replaces the style's record at once.
    void updatePresetConfig(const PresetIdentity& identity, const std::optional<HotKeyBinding>& hotKey = {},
                            const std::optional<HotKeyTriggerStyle>& triggerStyle = {},
                            const std::optional<QString>& promptOverride = {},
                            const std::optional<bool>& enabled = {},
                            const std::optional<bool>& shortDictationBypassEnabled = {});
    QList<PresetIdentity> identitiesWithSameHotKey(const HotKeyBinding& binding,
                                                   const PresetIdentity& excluding) const;
    QList<PresetIdentity> activeIdentitiesWithSameHotKey(const HotKeyBinding& binding,
                                                         const PresetIdentity& excluding) const;

    // --- Adding a custom style: stored, then its record at the store's defaults (no hot key,
    // single tap, enabled), then the list, so observers of the list find its record.
    QUuid addCustomPreset(const QString& name, const QString& prompt);

    // --- Refusals
    // A credential property (its name is the key): its writeError is the refusal of the last write.
    Binding<QString> credentialBinding(const QString& key);
    QString credentialWriteError(const QString& key) const { return credentialErrors_.value(key); }
    // Secrets are written off the GUI thread once typing pauses (kCredentialPause), and at once
    // here, which ends their edit: on Return or focus-out of their field (the binding's commit),
    // the window's close, and the model's end. Readers see the typed text meanwhile. A field
    // refused once in an edit is not written again until its next edit.
    void flushCredentialWrites();
    // Whether a secret typed here is still to be written or being written.
    bool credentialWritesPending() const;
    static constexpr int kCredentialPause = 500;  // ms
    Binding<bool> launchAtLoginBinding();

signals:
    void credentialWriteErrorChanged(const QString& key);
    void endpointKeyErrorChanged(const QUuid& id);

private:
    template <class Record, class Field>
    Binding<Field> elementBinding(const QList<Record>& (PreferencesViewModel::*list)() const,
                                  void (PreferencesViewModel::*changed)(), const QUuid& id,
                                  Field Record::*field,
                                  void (PreferencesViewModel::*commit)(const QList<Record>&, const Record&));
    void commitCustomPreset(const QList<CustomPreset>& list, const CustomPreset& changed);
    void commitSnippet(const QList<Snippet>& list, const Snippet& changed);
    void commitAppProfile(const QList<AppProfile>& list, const AppProfile& changed);
    void commitEndpoint(const QList<OpenAICompatEndpoint>& list, const OpenAICompatEndpoint& changed);
    template <class Key>
    void makeSecretBinding(Binding<QString>& b, void (PreferencesViewModel::*errorChanged)(const Key&),
                           const Key& which);

    void runConnectionTest(const ConnectionTest& test,
                           void (PreferencesViewModel::*setResult)(const std::optional<QString>&));
    // Runs settings writes and publishes the settings file's verdict on them.
    void writeSettings(const std::function<void()>& write);
    // Stages the typed secret for `account` (false when it is refused at once); errors go to the
    // field of `key` or `endpoint`.
    bool editSecret(const QString& account, const QString& typed, const std::optional<QUuid>& endpoint);
    void writeSecrets(bool afterPause);
    void showSecretError(const QString& account, const std::optional<QUuid>& endpoint, const QString& error);
    void setCredentialError(const QString& key, const QString& error);
    void setEndpointKeyError(const QUuid& id, const QString& error);
    void refreshFromStore();

    PreferencesStore& store_;
    LoginItemService& loginItems_;
    QPointer<DictionaryViewModel> dictionaryViewModel_;
    MicrophoneChoices* microphones_ = nullptr;
    QHash<QString, QString> credentialErrors_;
    QHash<QUuid, QString> endpointKeyErrors_;
    struct UnsavedSecret {
        QString secret;
        std::optional<QUuid> endpoint;
    };
    QHash<QString, UnsavedSecret> unsavedSecrets_;  // by account, typed but not yet given to the writer
    QSet<QString> awaitedSecrets_;                  // given to the writer, outcome not yet heard
    QHash<QString, quint64> openEdits_;             // by account: keystrokes since the last end of an edit
    QSet<QString> refusedInEdit_;                   // refused in their open edit: asked nothing more
    quint64 editCount_ = 0;                         // numbers the edits
    QTimer* credentialPause_ = nullptr;
    int writeDepth_ = 0;
    QString refusedWrite_;
    // Bumped by cancelConnectionTests(): a completion of an earlier test writes nothing.
    quint64 testGeneration_ = 0;
    ScopedObserver changeObserver_;
    ScopedObserver refusalObserver_;
};

}  // namespace tv
