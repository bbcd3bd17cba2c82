#pragma once

#include "config/AppProfile.h"
#include "config/Choices.h"
#include "config/CredentialStore.h"
#include "config/CredentialWriter.h"
#include "config/CustomPreset.h"
#include "config/LocalLLMChoice.h"
#include "config/OpenAICompatEndpoint.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"
#include "config/Snippet.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace tv {

// The two global short-dictation limits, each already clamped.
struct ShortDictationThresholds {
    int maxCJKCharacters;
    int maxWords;
    friend bool operator==(const ShortDictationThresholds&, const ShortDictationThresholds&) = default;
};

// The one place the settings live: the INI domain of openSettingsDomain(), plus the credential
// store for secrets. Nothing is cached: every read goes to the domain (lists are decoded afresh),
// so a write anywhere is seen by the next read everywhere.
//
// Every write stores the value, syncs the file, and only then posts
// Notifications::PreferencesDidChange with {"key": key} on the default notification centre; a
// save the file refuses posts Notifications::PreferencesWriteFailed first.
//
// Stored kinds. The INI file keeps text, so a value's kind is recognised from what is there:
// a string setting accepts text (or a number, as text) and treats any other kind (a list, bytes)
// as unusable; a boolean accepts true/false/yes/no in any case or an integer (non-zero is true);
// an integer accepts a number or text that converts to one (a fraction is truncated). An unusable
// value reads as the setting's fallback, the same as a missing one, unless a table below says
// otherwise. Lists are JSON arrays stored as text.
//
// Reads are safe from any thread; writers run on the GUI thread.
class PreferencesStore {
public:
    static PreferencesStore& shared();

    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // The application installs the real store at start-up. Without one, credential reads are
    // empty and credential writes fail. Installing a store runs migrateLegacyEndpointKeys().
    void setCredentialStore(std::shared_ptr<CredentialStore> store);
    std::shared_ptr<CredentialStore> credentialStore() const;

    // The registered default of a key, or an invalid QVariant for keys without one.
    static QVariant registeredDefault(const QString& key);
    // The credential settings, each filed in the credential store under its own name.
    static const QStringList& credentialKeys();
    // The Doubao Ark and OpenAI base URLs used when nothing usable is stored.
    static QString defaultDoubaoBaseURL();
    static QString defaultOpenAIBaseURL();

    // --- Whisper model
    QString modelName() const;
    void setModelName(const QString& name);
    ModelChoice modelChoice() const;
    void setModelChoice(ModelChoice choice);

    // --- Language
    QString translationTargetLanguage() const;
    void setTranslationTargetLanguage(const QString& language);
    // Empty or missing reads as none; none writes the empty string.
    std::optional<QString> preferredLanguage() const;
    void setPreferredLanguage(const std::optional<QString>& language);
    bool autoDetectLanguage() const;
    void setAutoDetectLanguage(bool on);

    // --- Switches
    bool streamingEnabled() const;
    void setStreamingEnabled(bool on);
    bool disableReasoningDuringPolish() const;
    void setDisableReasoningDuringPolish(bool on);
    bool autoSpaceCJKLatin() const;
    void setAutoSpaceCJKLatin(bool on);
    bool onboardingCompleted() const;
    void setOnboardingCompleted(bool on);
    bool playSoundOnStart() const;
    void setPlaySoundOnStart(bool on);
    bool playSoundOnStop() const;
    void setPlaySoundOnStop(bool on);
    bool writeTranscriptMetadata() const;
    void setWriteTranscriptMetadata(bool on);
    bool assemblyAIFormatTurns() const;
    void setAssemblyAIFormatTurns(bool on);
    // Write only: the current state comes from the login-item service itself.
    void setLaunchAtLogin(bool on);

    // --- Numbers
    int historyLimit() const;  // below 1 reads as 50
    void setHistoryLimit(int limit);
    int maxRecordingSeconds() const;  // no clamp here; the dictation cycle applies its own floor
    void setMaxRecordingSeconds(int seconds);
    int shortDictationMaxCJKCharacters() const;  // 0 or below reads as 6
    void setShortDictationMaxCJKCharacters(int n);
    int shortDictationMaxWords() const;  // 0 or below reads as 3
    void setShortDictationMaxWords(int n);
    ShortDictationThresholds shortDictationThresholds() const;

    // --- Providers
    // An unknown raw value, or a provider of the other role, reads as local Whisper / local LLM.
    Provider asrProvider() const;
    Provider llmProvider() const;
    // Only a provider of the right role is written; otherwise nothing is stored or posted.
    void setASRProvider(Provider provider);
    void setLLMProvider(Provider provider);
    // Stored as the sorted raw values joined with ","; unknown pieces are skipped on reading.
    QSet<Provider> hiddenProviders() const;
    void setHiddenProviders(const QSet<Provider>& providers);

    LocalLLMChoice localLLMChoice() const;  // unknown reads as Qwen 3 4B
    void setLocalLLMChoice(LocalLLMChoice choice);
    VolcengineMode volcengineMode() const;  // anything but "polished" reads as faithful
    void setVolcengineMode(VolcengineMode mode);

    // --- Service settings (plain strings; the registered default, or "", when none)
    QString volcengineResourceID() const { return string(QStringLiteral("volcengineResourceID")); }
    QString dashscopeModel() const { return string(QStringLiteral("dashscopeModel")); }
    QString deepgramModel() const { return string(QStringLiteral("deepgramModel")); }
    QString sonioxModel() const { return string(QStringLiteral("sonioxModel")); }
    QString speechmaticsOperatingPoint() const {
        return string(QStringLiteral("speechmaticsOperatingPoint"));
    }
    QString doubaoBaseURL() const { return string(QStringLiteral("doubaoBaseURL")); }
    QString doubaoModel() const { return string(QStringLiteral("doubaoModel")); }
    QString dashscopeVocabularyID() const { return string(QStringLiteral("dashscopeVocabularyID")); }
    QString tencentEngineModel() const { return string(QStringLiteral("tencentEngineModel")); }
    QString iflytekLang() const { return string(QStringLiteral("iflytekLang")); }
    QString speechmaticsEndpoint() const { return string(QStringLiteral("speechmaticsEndpoint")); }
    QString speechmaticsLanguage() const { return string(QStringLiteral("speechmaticsLanguage")); }
    QString volcengineAppID() const { return string(QStringLiteral("volcengineAppID")); }
    QString tencentAppID() const { return string(QStringLiteral("tencentAppID")); }
    QString iflytekAppID() const { return string(QStringLiteral("iflytekAppID")); }
    QString tencentHotwordID() const { return string(QStringLiteral("tencentHotwordID")); }
    void setVolcengineResourceID(const QString& v) { setString(QStringLiteral("volcengineResourceID"), v); }
    void setDashscopeModel(const QString& v) { setString(QStringLiteral("dashscopeModel"), v); }
    void setDeepgramModel(const QString& v) { setString(QStringLiteral("deepgramModel"), v); }
    void setSonioxModel(const QString& v) { setString(QStringLiteral("sonioxModel"), v); }
    void setSpeechmaticsOperatingPoint(const QString& v) {
        setString(QStringLiteral("speechmaticsOperatingPoint"), v);
    }
    void setDoubaoBaseURL(const QString& v) { setString(QStringLiteral("doubaoBaseURL"), v); }
    void setDoubaoModel(const QString& v) { setString(QStringLiteral("doubaoModel"), v); }
    void setDashscopeVocabularyID(const QString& v) { setString(QStringLiteral("dashscopeVocabularyID"), v); }
    void setTencentEngineModel(const QString& v) { setString(QStringLiteral("tencentEngineModel"), v); }
    void setIflytekLang(const QString& v) { setString(QStringLiteral("iflytekLang"), v); }
    void setSpeechmaticsEndpoint(const QString& v) { setString(QStringLiteral("speechmaticsEndpoint"), v); }
    void setSpeechmaticsLanguage(const QString& v) { setString(QStringLiteral("speechmaticsLanguage"), v); }
    void setVolcengineAppID(const QString& v) { setString(QStringLiteral("volcengineAppID"), v); }
    void setTencentAppID(const QString& v) { setString(QStringLiteral("tencentAppID"), v); }
    void setIflytekAppID(const QString& v) { setString(QStringLiteral("iflytekAppID"), v); }
    void setTencentHotwordID(const QString& v) { setString(QStringLiteral("tencentHotwordID"), v); }

    // A plain string setting: the stored text, else the registered default, else "".
    QString string(const QString& key) const;
    void setString(const QString& key, const QString& value);

    // --- Credentials (credential store, keyed by the setting name; "" when absent)
    QString credential(const QString& key) const;
    // Stores the secret (empty deletes it), then posts the change with that key. On failure
    // nothing is posted, the error is logged and returned in `error`.
    bool setCredential(const QString& key, const QString& secret, QString* error = nullptr);
    // The same off the calling thread, through the installed store's CredentialWriter: reads see
    // `secret` at once; the change is posted once it is stored, and `done` (on the GUI thread,
    // while `context` lives) hears how the latest value of `key` ended. Call on the GUI thread.
    void saveCredentialLater(const QString& key, const QString& secret, QObject* context,
                             CredentialWriter::Done done);
    // Reads see `secret` from now on; nothing is written until saveCredentialLater().
    void stageCredential(const QString& key, const QString& secret);
    void unstageCredential(const QString& key);
    // Whether a credential write given to saveCredentialLater() is queued or running.
    bool credentialWritesPending() const;
    // Waits (at most `bound`) until those writes ended; false when time ran out.
    bool finishCredentialWrites(std::chrono::milliseconds bound) const;

    QString volcengineAccessToken() const { return credential(QStringLiteral("volcengineAccessToken")); }
    QString doubaoAPIKey() const { return credential(QStringLiteral("doubaoAPIKey")); }
    QString dashscopeAPIKey() const { return credential(QStringLiteral("dashscopeAPIKey")); }
    QString deepgramAPIKey() const { return credential(QStringLiteral("deepgramAPIKey")); }
    QString sonioxAPIKey() const { return credential(QStringLiteral("sonioxAPIKey")); }
    QString tencentSecretID() const { return credential(QStringLiteral("tencentSecretID")); }
    QString tencentSecretKey() const { return credential(QStringLiteral("tencentSecretKey")); }
    QString assemblyAIAPIKey() const { return credential(QStringLiteral("assemblyAIAPIKey")); }
    QString iflytekAPIKey() const { return credential(QStringLiteral("iflytekAPIKey")); }
    QString speechmaticsAPIKey() const { return credential(QStringLiteral("speechmaticsAPIKey")); }

    // --- Data folder override: empty or missing reads as none; none writes the empty string.
    std::optional<QString> dataDirectoryPath() const;
    void setDataDirectoryPath(const std::optional<QString>& path);

    // --- Styles
    // "primaryPresetStorageKey" resolved against the current custom styles; built-in minimal
    // when missing or when it no longer resolves (the key is not rewritten).
    PresetIdentity primaryPresetIdentity() const;
    void setPrimaryPresetIdentity(const PresetIdentity& identity);

    // Per-style keys: "preset_" + storage key + suffix.
    static QString presetKey(const PresetIdentity& identity, const QString& suffix);

    // The stored hot-key text of a style (the binding's storage form), none when missing or not
    // text. The binding type parses it and falls back to defaultHotKey() when it does not parse.
    std::optional<QString> hotKeyText(const PresetIdentity& identity) const;
    void setHotKeyText(const QString& rawString, const PresetIdentity& identity);
    // Right Super for minimal, right Alt for minimal-translate, disabled for the rest.
    static HotKeyPreset defaultHotKey(const PresetIdentity& identity);

    HotKeyTriggerStyle triggerStyle(
        const PresetIdentity& identity) const;  // exact raw value, else single tap
    void setTriggerStyle(HotKeyTriggerStyle style, const PresetIdentity& identity);
    bool isPresetEnabled(const PresetIdentity& identity) const;  // true when never set
    void setPresetEnabled(bool enabled, const PresetIdentity& identity);
    // When never set: true for built-in shape only.
    bool shortDictationBypassEnabled(const PresetIdentity& identity) const;
    void setShortDictationBypassEnabled(bool enabled, const PresetIdentity& identity);
    // Only built-in styles that run the LLM have overrides; for verbatim and custom styles the
    // getter is "" without reading and the setter does nothing.
    QString promptOverride(const PresetIdentity& identity) const;
    void setPromptOverride(const QString& text, const PresetIdentity& identity);

    // --- Lists (JSON arrays of objects, identity by `id`, insertion order kept)
    //
    // Decoding goes element by element: a bad element is skipped and logged, the rest read.
    // Before a list whose stored value did not decode cleanly is overwritten, the stored text is
    // copied to key + "Backup". A list that does not encode faithfully is not written (the old
    // value stays, the failure is logged) and the setter returns false.
    QList<CustomPreset> customPresets() const;
    bool setCustomPresets(const QList<CustomPreset>& list);
    QList<Snippet> snippets() const;
    bool setSnippets(const QList<Snippet>& list);
    QList<AppProfile> appProfiles() const;
    bool setAppProfiles(const QList<AppProfile>& list);
    // Each endpoint's apiKey comes from the credential store (filed under the endpoint's id); a
    // key an older version left in the stored JSON is used from there until it is moved. Never
    // writes.
    QList<OpenAICompatEndpoint> openAICompatEndpoints() const;
    // Moves endpoint keys left in the stored JSON to the credential store and rewrites the list
    // without them (one write, one post). Runs when a credential store is installed and before
    // setOpenAICompatEndpoints() writes. Returns false when a key could not be moved (it stays
    // where it was).
    bool migrateLegacyEndpointKeys();
    // Stores each endpoint's key in the credential store, then the list as
    // setOpenAICompatEndpointList() does. With `keysToWrite`, only the keys of those endpoints are
    // stored and the others keep what the credential store holds (a key read empty while the
    // keyring was locked is not written over the real one). Waits on the credential store: not
    // for the GUI thread. Returns false when a key could not be stored (its reason in
    // `keyErrors`, by endpoint id) or the list could not be encoded.
    bool setOpenAICompatEndpoints(const QList<OpenAICompatEndpoint>& list,
                                  const std::optional<QSet<QUuid>>& keysToWrite = std::nullopt,
                                  QHash<QUuid, QString>* keyErrors = nullptr);
    // The list without keys, for a caller that writes the keys it changed through
    // saveCredentialLater(): nothing on this thread waits on the credential store. A key an older
    // version left in the stored JSON stays there (the next migration moves it) unless its
    // endpoint is in `replacedKeys`; the key of an endpoint no longer in the list is deleted
    // through the writer. Returns false when the list could not be encoded.
    bool setOpenAICompatEndpointList(const QList<OpenAICompatEndpoint>& list,
                                     const QSet<QUuid>& replacedKeys);

    std::optional<CustomPreset> customPreset(const QUuid& id) const;
    // None at once for a missing or empty bundle id; otherwise the first exact match.
    std::optional<AppProfile> appProfile(const std::optional<QString>& bundleID) const;

    // Replace the first element with the same id in place, or append; one write, one post.
    void upsertCustomPreset(const CustomPreset& preset);
    void upsertSnippet(const Snippet& snippet);
    void upsertAppProfile(const AppProfile& profile);
    // Remove every element with the id; the list is written (and posted) even without a match.
    // Removing a custom style leaves its per-style keys alone.
    void removeCustomPreset(const QUuid& id);
    void removeSnippet(const QUuid& id);
    void removeAppProfile(const QUuid& id);

    // --- Active OpenAI-compatible endpoint
    // None when missing or malformed. Setting none removes the key (and still posts).
    std::optional<QUuid> activeOpenAICompatEndpointID() const;
    void setActiveOpenAICompatEndpointID(const std::optional<QUuid>& id);
    // The endpoint with the active id; without one, or without a match, the first endpoint;
    // none for an empty list.
    std::optional<OpenAICompatEndpoint> activeOpenAICompatEndpoint() const;

private:
    PreferencesStore() = default;

    std::optional<QVariant> stored(const QString& key) const;
    bool boolean(const QString& key) const;
    int integer(const QString& key) const;
    void write(const QString& key, const QVariant& value);
    void removeKey(const QString& key);

    QString readSecret(const std::shared_ptr<CredentialWriter>& writer, const QString& account) const;
    std::shared_ptr<CredentialWriter> credentialWriter() const;

    mutable std::mutex credentialMutex_;
    std::shared_ptr<CredentialStore> credentials_;
    std::shared_ptr<CredentialWriter> writer_;  // over credentials_
};

}  // namespace tv
