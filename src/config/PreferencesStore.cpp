#include "config/PreferencesStore.h"

#include "base/Logger.h"
#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/SettingsDomain.h"
#include "config/SpeechDefaults.h"
#include "config/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace tv {
namespace {

const QString kModelName = QStringLiteral("modelName");
const QString kModelNameFallback = QStringLiteral("openai_whisper-large-v3");
const QString kCustomPresets = QStringLiteral("customPresets");
const QString kSnippets = QStringLiteral("snippets");
const QString kAppProfiles = QStringLiteral("appProfiles");
const QString kEndpoints = QStringLiteral("openAICompatEndpoints");
const QString kActiveEndpointID = QStringLiteral("activeOpenAICompatEndpointID");
const QString kPrimaryPreset = QStringLiteral("primaryPresetStorageKey");
const QString kHiddenProviders = QStringLiteral("hiddenProviders");
const QString kDataDirectoryPath = QStringLiteral("dataDirectoryPath");
const QString kBackupSuffix = QStringLiteral("Backup");

const QHash<QString, QVariant>& registeredDefaults() {
    static const QHash<QString, QVariant> table{
        {kModelName, QStringLiteral("openai_whisper-large-v3-v20240930_turbo")},
        {QStringLiteral("translationTargetLanguage"), QStringLiteral("en")},
        {QStringLiteral("streamingEnabled"), false},
        {QStringLiteral("disableReasoningDuringPolish"), true},
        {QStringLiteral("autoSpaceCJKLatin"), true},
        {QStringLiteral("launchAtLogin"), false},
        {QStringLiteral("autoDetectLanguage"), false},
        {QStringLiteral("preferredLanguage"), QStringLiteral("zh")},
        {QStringLiteral("historyLimit"), 50},
        {QStringLiteral("shortDictationMaxCJKCharacters"), 6},
        {QStringLiteral("shortDictationMaxWords"), 3},
        {QStringLiteral("onboardingCompleted"), false},
        {QStringLiteral("maxRecordingSeconds"), 300},
        {QStringLiteral("playSoundOnStart"), true},
        {QStringLiteral("playSoundOnStop"), true},
        {QStringLiteral("writeTranscriptMetadata"), true},
        {QStringLiteral("localLLMChoice"), QStringLiteral("qwen3_4b_4bit")},
        {QStringLiteral("asrProvider"), QStringLiteral("local_whisper")},
        {QStringLiteral("llmProvider"), QStringLiteral("local_mlx")},
        {QStringLiteral("volcengineResourceID"), SpeechDefaults::volcengineResourceID()},
        {QStringLiteral("volcengineMode"), QStringLiteral("faithful")},
        {QStringLiteral("doubaoModel"), QString()},
        {QStringLiteral("doubaoBaseURL"), PreferencesStore::defaultDoubaoBaseURL()},
        // Endpoint templates of the hosted chat-completions services.
        {QStringLiteral("openAICompatPresetBaseURL_openai"), QStringLiteral("https://api.openai.com/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_deepseek"), QStringLiteral("https://api.deepseek.com/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_moonshot"), QStringLiteral("https://api.moonshot.cn/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_groq"), QStringLiteral("https://api.groq.com/openai/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_openrouter"), QStringLiteral("https://openrouter.ai/api/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_siliconflow"), QStringLiteral("https://api.siliconflow.cn/v1")},
        {QStringLiteral("openAICompatPresetBaseURL_zhipu"), QStringLiteral("https://open.bigmodel.cn/api/paas/v4")},
        {QStringLiteral("openAICompatPresetBaseURL_minimax"), QStringLiteral("https://api.minimax.chat/v1")},
        {QStringLiteral("dashscopeModel"), SpeechDefaults::dashscopeModel()},
        {QStringLiteral("dashscopeVocabularyID"), QString()},
        {QStringLiteral("deepgramModel"), SpeechDefaults::deepgramModel()},
        {QStringLiteral("sonioxModel"), SpeechDefaults::sonioxModel()},
        {QStringLiteral("tencentEngineModel"), QString()},
        {QStringLiteral("assemblyAIFormatTurns"), true},
        {QStringLiteral("iflytekLang"), QString()},
        {QStringLiteral("speechmaticsEndpoint"), QString()},
        {QStringLiteral("speechmaticsLanguage"), QString()},
        {QStringLiteral("speechmaticsOperatingPoint"), SpeechDefaults::speechmaticsOperatingPoint()},
    };
    return table;
}

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

std::optional<QString> asString(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (isNumber(v)) return v.toString();
    return std::nullopt;
}

std::optional<bool> asBool(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (isNumber(v)) return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
        if (s == QLatin1String("false") || s == QLatin1String("no")) return false;
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        if (ok) return n != 0;
    }
    return std::nullopt;
}

std::optional<int> clampToInt(double d) {
    if (d != d) return std::nullopt;  // NaN
    d = std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
    return static_cast<int>(d);
}

std::optional<int> asInt(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (isNumber(v)) return clampToInt(v.toDouble());
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        if (ok) return clampToInt(double(n));
        const double d = s.toDouble(&ok);
        if (ok) return clampToInt(d);
    }
    return std::nullopt;
}

// The text of a stored list. A value written by hand without quotes reads back split at its
// commas; rejoin it so that the JSON can still be read.
std::optional<QString> listText(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::QString:
            return v.toString();
        case QMetaType::QByteArray:
            return QString::fromUtf8(v.toByteArray());
        case QMetaType::QStringList:
            return v.toStringList().join(QLatin1Char(','));
        default:
            return std::nullopt;
    }
}

// Damaged stored values are read often (every menu opening); say so once for each value
// (`fingerprint` tells one stored value from the next).
void logOnce(const QString& tag, const QString& subject, const QString& fingerprint, const QString& message) {
    Logger::errorOnce(QStringLiteral("prefs\x1f") + tag + QLatin1Char('\x1f') + subject, message,
                      fingerprint);
}

template <typename T>
struct ListRead {
    QList<T> items;
    QJsonArray array;             // the stored array as it is (bad elements included)
    std::optional<QVariant> raw;  // the stored value, when there is one
    bool clean = true;            // every element decoded
};

template <typename T>
ListRead<T> readList(const std::optional<QVariant>& stored, const QString& key) {
    ListRead<T> out;
    out.raw = stored;
    if (!stored) return out;
    const auto text = listText(*stored);
    if (!text) {
        out.clean = false;
        logOnce(QStringLiteral("list"), key, stored->toString(),
                QStringLiteral("[prefs] %1: stored value is not JSON text; reading an empty list").arg(key));
        return out;
    }
    if (text->isEmpty()) return out;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray()) {
        out.clean = false;
        logOnce(QStringLiteral("list"), key, *text,
                QStringLiteral("[prefs] %1: stored value is not a JSON array (%2); reading an empty list")
                    .arg(key, err.error != QJsonParseError::NoError ? err.errorString()
                                                                    : QStringLiteral("not an array")));
        return out;
    }
    out.array = doc.array();
    int skipped = 0;
    for (const QJsonValue& element : out.array) {
        std::optional<T> item;
        if (element.isObject()) item = T::fromJson(element.toObject());
        if (item)
            out.items.append(std::move(*item));
        else
            ++skipped;
    }
    if (skipped > 0) {
        out.clean = false;
        logOnce(QStringLiteral("list"), key, *text,
                QStringLiteral("[prefs] %1: skipped %2 of %3 elements that do not decode")
                    .arg(key)
                    .arg(skipped)
                    .arg(out.array.size()));
    }
    return out;
}

// The encoded text, or none when the JSON would not read back as what was given.
std::optional<QString> encodeArray(const QJsonArray& array) {
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    QJsonParseError err{};
    const QJsonDocument back = QJsonDocument::fromJson(bytes, &err);
    if (bytes.isEmpty() || err.error != QJsonParseError::NoError || !back.isArray() || back.array() != array)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

template <typename T>
QJsonArray toArray(const QList<T>& list) {
    QJsonArray array;
    for (const T& item : list) array.append(item.toJson());
    return array;
}

template <typename T, typename Pred>
std::optional<T> findFirst(const QList<T>& list, Pred pred) {
    for (const T& item : list)
        if (pred(item)) return item;
    return std::nullopt;
}

template <typename T>
void upsertInto(QList<T>& list, const T& item) {
    for (T& existing : list) {
        if (existing.id == item.id) {
            existing = item;
            return;
        }
    }
    list.append(item);
}

template <typename T>
void removeFrom(QList<T>& list, const QUuid& id) {
    list.removeIf([&](const T& item) { return item.id == id; });
}

const QString kHotKeySuffix = QStringLiteral("_hotKey");
const QString kTriggerSuffix = QStringLiteral("_triggerStyle");
const QString kEnabledSuffix = QStringLiteral("_enabled");
const QString kBypassSuffix = QStringLiteral("_shortDictationBypassEnabled");
const QString kPromptSuffix = QStringLiteral("_promptOverride");

bool hasPromptOverride(const PresetIdentity& identity) {
    const auto p = identity.builtInPreset();
    return p && *p != PolishPreset::Verbatim;
}

}  // namespace

// --- Infrastructure

PreferencesStore& PreferencesStore::shared() {
    static PreferencesStore* instance = new PreferencesStore();  // lives for the whole process
    return *instance;
}

void PreferencesStore::setCredentialStore(std::shared_ptr<CredentialStore> store) {
    auto writer = store ? std::make_shared<CredentialWriter>(store) : nullptr;
    std::shared_ptr<CredentialWriter> previous;
    {
        std::lock_guard lock(credentialMutex_);
        credentials_ = std::move(store);
        previous = std::exchange(writer_, std::move(writer));
    }
    previous.reset();  // finishes what was queued for the store it had
    // Installing the store at start is the one writer path every run takes.
    migrateLegacyEndpointKeys();
}

std::shared_ptr<CredentialStore> PreferencesStore::credentialStore() const {
    std::lock_guard lock(credentialMutex_);
    return credentials_;
}

std::shared_ptr<CredentialWriter> PreferencesStore::credentialWriter() const {
    std::lock_guard lock(credentialMutex_);
    return writer_;
}

// A value still being written is what the user typed last, and what every reader uses.
QString PreferencesStore::readSecret(const std::shared_ptr<CredentialWriter>& writer,
                                     const QString& account) const {
    if (!writer) return {};
    if (auto pending = writer->pending(account)) return *pending;
    return writer->store()->read(account);
}

QVariant PreferencesStore::registeredDefault(const QString& key) { return registeredDefaults().value(key); }

const QStringList& PreferencesStore::credentialKeys() {
    static const QStringList keys{
        QStringLiteral("volcengineAccessToken"), QStringLiteral("doubaoAPIKey"),
        QStringLiteral("dashscopeAPIKey"),       QStringLiteral("deepgramAPIKey"),
        QStringLiteral("sonioxAPIKey"),          QStringLiteral("tencentSecretID"),
        QStringLiteral("tencentSecretKey"),      QStringLiteral("assemblyAIAPIKey"),
        QStringLiteral("iflytekAPIKey"),         QStringLiteral("speechmaticsAPIKey"),
    };
    return keys;
}

QString PreferencesStore::defaultDoubaoBaseURL() {
    return QStringLiteral("https://ark.cn-beijing.volces.com/api/v3");
}
QString PreferencesStore::defaultOpenAIBaseURL() { return QStringLiteral("https://api.openai.com/v1"); }

std::optional<QVariant> PreferencesStore::stored(const QString& key) const {
    const auto settings = openSettingsDomain();
    if (!settings->contains(key)) return std::nullopt;
    return settings->value(key);
}

namespace {

// A refused save must reach the user, not only the log: whoever shows settings errors listens.
void reportSave(const QSettings& settings, const QString& key) {
    if (settings.status() == QSettings::NoError) return;
    Logger::error(QStringLiteral("[prefs] could not save the settings file while writing %1").arg(key));
    const QString sentence =
        QStringLiteral("The setting \u201c%1\u201d could not be saved: the settings file %2 cannot be "
                       "written (its folder may be read-only, or the disk full).")
            .arg(key, settings.fileName());
    NotificationCenter::defaultCenter().post(
        Notifications::PreferencesWriteFailed,
        {{Notifications::KeyUserInfo, key}, {Notifications::ErrorUserInfo, sentence}});
}

}  // namespace

void PreferencesStore::write(const QString& key, const QVariant& value) {
    {
        const auto settings = openSettingsDomain();
        settings->setValue(key, value);
        settings->sync();
        reportSave(*settings, key);
    }
    NotificationCenter::defaultCenter().post(Notifications::PreferencesDidChange,
                                             {{Notifications::KeyUserInfo, key}});
}

void PreferencesStore::removeKey(const QString& key) {
    {
        const auto settings = openSettingsDomain();
        settings->remove(key);
        settings->sync();
        reportSave(*settings, key);
    }
    NotificationCenter::defaultCenter().post(Notifications::PreferencesDidChange,
                                             {{Notifications::KeyUserInfo, key}});
}

QString PreferencesStore::string(const QString& key) const {
    if (const auto v = stored(key))
        if (const auto s = asString(*v)) return *s;
    return registeredDefault(key).toString();
}

void PreferencesStore::setString(const QString& key, const QString& value) { write(key, value); }

bool PreferencesStore::boolean(const QString& key) const {
    if (const auto v = stored(key))
        if (const auto b = asBool(*v)) return *b;
    return registeredDefault(key).toBool();
}

int PreferencesStore::integer(const QString& key) const {
    if (const auto v = stored(key))
        if (const auto n = asInt(*v)) return *n;
    return registeredDefault(key).toInt();
}

// --- Whisper model

QString PreferencesStore::modelName() const {
    const auto v = stored(kModelName);
    if (!v) return registeredDefault(kModelName).toString();
    return asString(*v).value_or(kModelNameFallback);
}

void PreferencesStore::setModelName(const QString& name) { write(kModelName, name); }

ModelChoice PreferencesStore::modelChoice() const {
    return fromRawValue<ModelChoice>(modelName()).value_or(ModelChoice::LargeV3);
}

void PreferencesStore::setModelChoice(ModelChoice choice) { setModelName(rawValue(choice)); }

// --- Language

QString PreferencesStore::translationTargetLanguage() const {
    return string(QStringLiteral("translationTargetLanguage"));
}
void PreferencesStore::setTranslationTargetLanguage(const QString& l) {
    write(QStringLiteral("translationTargetLanguage"), l);
}

std::optional<QString> PreferencesStore::preferredLanguage() const {
    const QString s = string(QStringLiteral("preferredLanguage"));
    if (s.isEmpty()) return std::nullopt;
    return s;
}

void PreferencesStore::setPreferredLanguage(const std::optional<QString>& language) {
    write(QStringLiteral("preferredLanguage"), language.value_or(QString()));
}

bool PreferencesStore::autoDetectLanguage() const { return boolean(QStringLiteral("autoDetectLanguage")); }
void PreferencesStore::setAutoDetectLanguage(bool on) { write(QStringLiteral("autoDetectLanguage"), on); }

// --- Switches

bool PreferencesStore::streamingEnabled() const { return boolean(QStringLiteral("streamingEnabled")); }
void PreferencesStore::setStreamingEnabled(bool on) { write(QStringLiteral("streamingEnabled"), on); }
bool PreferencesStore::disableReasoningDuringPolish() const {
    return boolean(QStringLiteral("disableReasoningDuringPolish"));
}
void PreferencesStore::setDisableReasoningDuringPolish(bool on) {
    write(QStringLiteral("disableReasoningDuringPolish"), on);
}
bool PreferencesStore::autoSpaceCJKLatin() const { return boolean(QStringLiteral("autoSpaceCJKLatin")); }
void PreferencesStore::setAutoSpaceCJKLatin(bool on) { write(QStringLiteral("autoSpaceCJKLatin"), on); }
bool PreferencesStore::onboardingCompleted() const { return boolean(QStringLiteral("onboardingCompleted")); }
void PreferencesStore::setOnboardingCompleted(bool on) { write(QStringLiteral("onboardingCompleted"), on); }
bool PreferencesStore::playSoundOnStart() const { return boolean(QStringLiteral("playSoundOnStart")); }
void PreferencesStore::setPlaySoundOnStart(bool on) { write(QStringLiteral("playSoundOnStart"), on); }
bool PreferencesStore::playSoundOnStop() const { return boolean(QStringLiteral("playSoundOnStop")); }
void PreferencesStore::setPlaySoundOnStop(bool on) { write(QStringLiteral("playSoundOnStop"), on); }
bool PreferencesStore::writeTranscriptMetadata() const {
    return boolean(QStringLiteral("writeTranscriptMetadata"));
}
void PreferencesStore::setWriteTranscriptMetadata(bool on) {
    write(QStringLiteral("writeTranscriptMetadata"), on);
}
bool PreferencesStore::assemblyAIFormatTurns() const {
    return boolean(QStringLiteral("assemblyAIFormatTurns"));
}
void PreferencesStore::setAssemblyAIFormatTurns(bool on) {
    write(QStringLiteral("assemblyAIFormatTurns"), on);
}
void PreferencesStore::setLaunchAtLogin(bool on) { write(QStringLiteral("launchAtLogin"), on); }

// --- Numbers

int PreferencesStore::historyLimit() const {
    const int n = integer(QStringLiteral("historyLimit"));
    return n < 1 ? 50 : n;
}
void PreferencesStore::setHistoryLimit(int limit) { write(QStringLiteral("historyLimit"), limit); }

int PreferencesStore::maxRecordingSeconds() const { return integer(QStringLiteral("maxRecordingSeconds")); }
void PreferencesStore::setMaxRecordingSeconds(int s) { write(QStringLiteral("maxRecordingSeconds"), s); }

int PreferencesStore::shortDictationMaxCJKCharacters() const {
    const int n = integer(QStringLiteral("shortDictationMaxCJKCharacters"));
    return n <= 0 ? 6 : n;
}
void PreferencesStore::setShortDictationMaxCJKCharacters(int n) {
    write(QStringLiteral("shortDictationMaxCJKCharacters"), n);
}

int PreferencesStore::shortDictationMaxWords() const {
    const int n = integer(QStringLiteral("shortDictationMaxWords"));
    return n <= 0 ? 3 : n;
}
void PreferencesStore::setShortDictationMaxWords(int n) {
    write(QStringLiteral("shortDictationMaxWords"), n);
}

ShortDictationThresholds PreferencesStore::shortDictationThresholds() const {
    return {shortDictationMaxCJKCharacters(), shortDictationMaxWords()};
}

// --- Providers

Provider PreferencesStore::asrProvider() const {
    const auto p = fromRawValue<Provider>(string(QStringLiteral("asrProvider")));
    return p && supportsASR(*p) ? *p : Provider::LocalWhisper;
}

Provider PreferencesStore::llmProvider() const {
    const auto p = fromRawValue<Provider>(string(QStringLiteral("llmProvider")));
    return p && supportsLLM(*p) ? *p : Provider::LocalMLX;
}

void PreferencesStore::setASRProvider(Provider provider) {
    if (supportsASR(provider)) write(QStringLiteral("asrProvider"), rawValue(provider));
}

void PreferencesStore::setLLMProvider(Provider provider) {
    if (supportsLLM(provider)) write(QStringLiteral("llmProvider"), rawValue(provider));
}

QSet<Provider> PreferencesStore::hiddenProviders() const {
    QSet<Provider> out;
    const auto v = stored(kHiddenProviders);
    if (!v) return out;
    // A hand-edited value without quotes comes back already split at the commas.
    const QStringList pieces =
        v->typeId() == QMetaType::QStringList
            ? v->toStringList()
            : asString(*v).value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        if (const auto p = fromRawValue<Provider>(piece)) out.insert(*p);
    return out;
}

void PreferencesStore::setHiddenProviders(const QSet<Provider>& providers) {
    QStringList raw;
    for (Provider p : providers) raw.append(rawValue(p));
    std::sort(raw.begin(), raw.end());  // UTF-16 order; the raw values are ASCII
    write(kHiddenProviders, raw.join(QLatin1Char(',')));
}

LocalLLMChoice PreferencesStore::localLLMChoice() const {
    return fromRawValue<LocalLLMChoice>(string(QStringLiteral("localLLMChoice")))
        .value_or(LocalLLMChoice::Qwen3_4B);
}
void PreferencesStore::setLocalLLMChoice(LocalLLMChoice c) {
    write(QStringLiteral("localLLMChoice"), rawValue(c));
}

VolcengineMode PreferencesStore::volcengineMode() const {
    return string(QStringLiteral("volcengineMode")) == QLatin1String("polished") ? VolcengineMode::Polished
                                                                                 : VolcengineMode::Faithful;
}
void PreferencesStore::setVolcengineMode(VolcengineMode m) {
    write(QStringLiteral("volcengineMode"), rawValue(m));
}

// --- Credentials

QString PreferencesStore::credential(const QString& key) const { return readSecret(credentialWriter(), key); }

bool PreferencesStore::setCredential(const QString& key, const QString& secret, QString* error) {
    const auto store = credentialStore();
    QString why;
    const bool ok = store ? store->write(key, secret, &why) : false;
    if (!store) why = QStringLiteral("No credential store is available.");
    if (!ok) {
        Logger::error(QStringLiteral("[prefs] could not store the credential %1: %2").arg(key, why));
        if (error) *error = why;
        return false;
    }
    NotificationCenter::defaultCenter().post(Notifications::PreferencesDidChange,
                                             {{Notifications::KeyUserInfo, key}});
    return true;
}

void PreferencesStore::saveCredentialLater(const QString& key, const QString& secret, QObject* context,
                                           CredentialWriter::Done done) {
    const auto writer = credentialWriter();
    if (!writer) {
        if (done) done(false, QStringLiteral("No credential store is available."));
        return;
    }
    writer->write(key, secret, context, [key, done = std::move(done)](bool ok, const QString& why) {
        if (ok)
            NotificationCenter::defaultCenter().post(Notifications::PreferencesDidChange,
                                                     {{Notifications::KeyUserInfo, key}});
        else
            Logger::error(QStringLiteral("[prefs] could not store the credential %1: %2").arg(key, why));
        if (done) done(ok, why);
    });
}

void PreferencesStore::stageCredential(const QString& key, const QString& secret) {
    if (const auto writer = credentialWriter()) writer->stage(key, secret);
}

void PreferencesStore::unstageCredential(const QString& key) {
    if (const auto writer = credentialWriter()) writer->unstage(key);
}

bool PreferencesStore::finishCredentialWrites(std::chrono::milliseconds bound) const {
    const auto writer = credentialWriter();
    return !writer || writer->waitUntilIdle(bound);
}

bool PreferencesStore::credentialWritesPending() const {
    const auto writer = credentialWriter();
    return writer && writer->busy();
}

// --- Data folder

std::optional<QString> PreferencesStore::dataDirectoryPath() const {
    const QString s = string(kDataDirectoryPath);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

void PreferencesStore::setDataDirectoryPath(const std::optional<QString>& path) {
    write(kDataDirectoryPath, path.value_or(QString()));
}

// --- Styles

PresetIdentity PreferencesStore::primaryPresetIdentity() const {
    QString key = QStringLiteral("minimal");
    if (const auto v = stored(kPrimaryPreset))
        if (const auto s = asString(*v)) key = *s;
    return PresetIdentity::fromStorageKey(key, customPresets())
        .value_or(PresetIdentity::builtIn(PolishPreset::Minimal));
}

void PreferencesStore::setPrimaryPresetIdentity(const PresetIdentity& identity) {
    write(kPrimaryPreset, identity.storageKey());
}

QString PreferencesStore::presetKey(const PresetIdentity& identity, const QString& suffix) {
    return QStringLiteral("preset_") + identity.storageKey() + suffix;
}

std::optional<QString> PreferencesStore::hotKeyText(const PresetIdentity& identity) const {
    const auto v = stored(presetKey(identity, kHotKeySuffix));
    if (!v) return std::nullopt;
    return asString(*v);
}

void PreferencesStore::setHotKeyText(const QString& rawString, const PresetIdentity& identity) {
    write(presetKey(identity, kHotKeySuffix), rawString);
}

HotKeyPreset PreferencesStore::defaultHotKey(const PresetIdentity& identity) {
    const auto p = identity.builtInPreset();
    if (p == PolishPreset::Minimal) return HotKeyPreset::RightCommand;
    if (p == PolishPreset::MinimalTranslate) return HotKeyPreset::RightOption;
    return HotKeyPreset::Disabled;
}

HotKeyTriggerStyle PreferencesStore::triggerStyle(const PresetIdentity& identity) const {
    const auto v = stored(presetKey(identity, kTriggerSuffix));
    const QString raw = v ? asString(*v).value_or(QString()) : QString();
    return fromRawValue<HotKeyTriggerStyle>(raw).value_or(HotKeyTriggerStyle::SingleTap);
}

void PreferencesStore::setTriggerStyle(HotKeyTriggerStyle style, const PresetIdentity& identity) {
    write(presetKey(identity, kTriggerSuffix), rawValue(style));
}

bool PreferencesStore::isPresetEnabled(const PresetIdentity& identity) const {
    const auto v = stored(presetKey(identity, kEnabledSuffix));
    return v ? asBool(*v).value_or(true) : true;
}

void PreferencesStore::setPresetEnabled(bool enabled, const PresetIdentity& identity) {
    write(presetKey(identity, kEnabledSuffix), enabled);
}

bool PreferencesStore::shortDictationBypassEnabled(const PresetIdentity& identity) const {
    const bool fallback = identity.builtInPreset() == PolishPreset::Shape;
    const auto v = stored(presetKey(identity, kBypassSuffix));
    return v ? asBool(*v).value_or(fallback) : fallback;
}

void PreferencesStore::setShortDictationBypassEnabled(bool enabled, const PresetIdentity& identity) {
    write(presetKey(identity, kBypassSuffix), enabled);
}

QString PreferencesStore::promptOverride(const PresetIdentity& identity) const {
    if (!hasPromptOverride(identity)) return {};
    const auto v = stored(presetKey(identity, kPromptSuffix));
    return v ? asString(*v).value_or(QString()) : QString();
}

void PreferencesStore::setPromptOverride(const QString& text, const PresetIdentity& identity) {
    if (hasPromptOverride(identity)) write(presetKey(identity, kPromptSuffix), text);
}

// --- Lists

namespace {

std::optional<QVariant> storedNow(const QString& key) {
    const auto settings = openSettingsDomain();
    if (!settings->contains(key)) return std::nullopt;
    return settings->value(key);
}

// Writes the array after keeping a copy of a stored value (`current`) that did not decode
// cleanly, so that replacing it cannot silently lose the elements that were skipped.
template <typename T>
bool storeArray(const QString& key, const QJsonArray& array, const ListRead<T>& current,
                const std::function<void(const QString&, const QVariant&)>& write) {
    const auto text = encodeArray(array);
    if (!text) {
        Logger::error(
            QStringLiteral("[prefs] %1: the list does not encode faithfully; the stored value is kept")
                .arg(key));
        return false;
    }
    if (!current.clean && current.raw) {
        write(key + kBackupSuffix, *current.raw);
        Logger::error(
            QStringLiteral("[prefs] %1: kept the undecodable stored value under %1%2 before replacing it")
                .arg(key, kBackupSuffix));
    }
    write(key, *text);
    return true;
}

template <typename T>
bool storeList(const QString& key, const QList<T>& list,
               const std::function<void(const QString&, const QVariant&)>& write) {
    return storeArray(key, toArray(list), readList<T>(storedNow(key), key), write);
}

}  // namespace

QList<CustomPreset> PreferencesStore::customPresets() const {
    return readList<CustomPreset>(stored(kCustomPresets), kCustomPresets).items;
}

bool PreferencesStore::setCustomPresets(const QList<CustomPreset>& list) {
    return storeList(kCustomPresets, list, [this](const QString& k, const QVariant& v) { write(k, v); });
}

QList<Snippet> PreferencesStore::snippets() const {
    return readList<Snippet>(stored(kSnippets), kSnippets).items;
}

bool PreferencesStore::setSnippets(const QList<Snippet>& list) {
    return storeList(kSnippets, list, [this](const QString& k, const QVariant& v) { write(k, v); });
}

QList<AppProfile> PreferencesStore::appProfiles() const {
    return readList<AppProfile>(stored(kAppProfiles), kAppProfiles).items;
}

bool PreferencesStore::setAppProfiles(const QList<AppProfile>& list) {
    return storeList(kAppProfiles, list, [this](const QString& k, const QVariant& v) { write(k, v); });
}

QList<OpenAICompatEndpoint> PreferencesStore::openAICompatEndpoints() const {
    ListRead<OpenAICompatEndpoint> read = readList<OpenAICompatEndpoint>(stored(kEndpoints), kEndpoints);
    const auto writer = credentialWriter();
    for (OpenAICompatEndpoint& e : read.items) {
        const QString secret = readSecret(writer, uuidString(e.id));
        if (!secret.isEmpty()) e.apiKey = secret;  // else a key not yet moved out of the JSON
    }
    return read.items;
}

bool PreferencesStore::migrateLegacyEndpointKeys() {
    ListRead<OpenAICompatEndpoint> read = readList<OpenAICompatEndpoint>(stored(kEndpoints), kEndpoints);
    const auto store = credentialStore();
    if (!store) return false;

    // Keys that an older version left in the JSON move to the credential store; the stored
    // array loses only those fields (elements that did not decode stay as they are).
    bool stripped = false;
    bool left = false;
    for (qsizetype i = 0; i < read.array.size(); ++i) {
        QJsonObject o = read.array.at(i).toObject();
        if (!o.contains(QStringLiteral("apiKey"))) continue;
        const auto id = parseUuid(o.value(QStringLiteral("id")).toString());
        if (!id) continue;
        const QString account = uuidString(*id);
        const QString legacy = o.value(QStringLiteral("apiKey")).toString();
        bool safe = legacy.isEmpty() || !store->read(account).isEmpty();
        if (!safe) {
            QString why;
            safe = store->write(account, legacy, &why);
            if (!safe)
                logOnce(QStringLiteral("migrate"), account, why,
                        QStringLiteral(
                            "[prefs] could not move the API key of endpoint %1 to the credential store: %2")
                            .arg(account, why));
        }
        if (!safe) {
            left = true;
            continue;
        }
        o.remove(QStringLiteral("apiKey"));
        read.array.replace(i, o);
        stripped = true;
    }
    if (stripped) {
        if (const auto text = encodeArray(read.array)) {
            write(kEndpoints, *text);
            Logger::info(QStringLiteral("[prefs] moved endpoint API keys out of the settings file"));
        }
    }
    return !left;
}

bool PreferencesStore::setOpenAICompatEndpoints(const QList<OpenAICompatEndpoint>& list,
                                                const std::optional<QSet<QUuid>>& keysToWrite,
                                                QHash<QUuid, QString>* keyErrors) {
    // Keys still left in the stored JSON move to the credential store first, so that a backup of
    // a damaged value made below does not copy them to another plain setting.
    migrateLegacyEndpointKeys();
    const auto store = credentialStore();
    bool keysStored = true;
    QSet<QUuid> given;  // one item per id: a later element with the same id must not undo the first
    for (const OpenAICompatEndpoint& e : list) {
        if (given.contains(e.id) || (keysToWrite && !keysToWrite->contains(e.id))) continue;
        given.insert(e.id);
        const QString account = uuidString(e.id);
        if (store && store->read(account) == e.apiKey) continue;
        QString why = QStringLiteral("No credential store is available.");
        if (!store || !store->write(account, e.apiKey, &why)) {
            Logger::error(
                QStringLiteral("[prefs] could not store the API key of endpoint %1: %2").arg(account, why));
            if (keyErrors) keyErrors->insert(e.id, why);
            keysStored = false;
        }
    }
    const bool listStored = setOpenAICompatEndpointList(list, given);
    return keysStored && listStored;
}

bool PreferencesStore::setOpenAICompatEndpointList(const QList<OpenAICompatEndpoint>& list,
                                                   const QSet<QUuid>& replacedKeys) {
    const ListRead<OpenAICompatEndpoint> current =
        readList<OpenAICompatEndpoint>(storedNow(kEndpoints), kEndpoints);
    // A key an older version left in the JSON that could not be moved yet stays with its
    // endpoint: the list is written without keys, and it would be lost.
    QHash<QUuid, QJsonValue> legacy;
    for (const QJsonValue& element : current.array) {
        const QJsonObject o = element.toObject();
        const auto id = parseUuid(o.value(QStringLiteral("id")).toString());
        if (id && o.contains(QStringLiteral("apiKey")) && !legacy.contains(*id))
            legacy.insert(*id, o.value(QStringLiteral("apiKey")));
    }
    QJsonArray array;
    for (const OpenAICompatEndpoint& e : list) {
        QJsonObject o = e.toJson();
        if (const auto it = legacy.constFind(e.id); it != legacy.constEnd() && !replacedKeys.contains(e.id))
            o.insert(QStringLiteral("apiKey"), *it);
        array.append(o);
    }
    if (!storeArray(kEndpoints, array, current, [this](const QString& k, const QVariant& v) { write(k, v); }))
        return false;
    // The key of an endpoint that left the list goes with it, queued behind a key still being
    // written for it so that one cannot land afterwards. Nothing is read first: a read may wait
    // for the keyring, and deleting a key that is not there costs the writer's thread only.
    const auto writer = credentialWriter();
    if (!writer) return true;
    for (const OpenAICompatEndpoint& old : current.items) {
        if (std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.id == old.id; })) continue;
        const QString account = uuidString(old.id);
        writer->write(account, QString(), nullptr, [account](bool ok, const QString& why) {
            if (!ok)
                Logger::error(
                    QStringLiteral("[prefs] could not delete the API key of removed endpoint %1: %2")
                        .arg(account, why));
        });
    }
    return true;
}

std::optional<CustomPreset> PreferencesStore::customPreset(const QUuid& id) const {
    return findFirst(customPresets(), [&](const CustomPreset& p) { return p.id == id; });
}

std::optional<AppProfile> PreferencesStore::appProfile(const std::optional<QString>& bundleID) const {
    if (!bundleID || bundleID->isEmpty()) return std::nullopt;
    return findFirst(appProfiles(), [&](const AppProfile& p) { return p.bundleID == *bundleID; });
}

void PreferencesStore::upsertCustomPreset(const CustomPreset& preset) {
    auto list = customPresets();
    upsertInto(list, preset);
    setCustomPresets(list);
}

void PreferencesStore::upsertSnippet(const Snippet& snippet) {
    auto list = snippets();
    upsertInto(list, snippet);
    setSnippets(list);
}

void PreferencesStore::upsertAppProfile(const AppProfile& profile) {
    auto list = appProfiles();
    upsertInto(list, profile);
    setAppProfiles(list);
}

void PreferencesStore::removeCustomPreset(const QUuid& id) {
    auto list = customPresets();
    removeFrom(list, id);
    setCustomPresets(list);
}

void PreferencesStore::removeSnippet(const QUuid& id) {
    auto list = snippets();
    removeFrom(list, id);
    setSnippets(list);
}

void PreferencesStore::removeAppProfile(const QUuid& id) {
    auto list = appProfiles();
    removeFrom(list, id);
    setAppProfiles(list);
}

// --- Active endpoint

std::optional<QUuid> PreferencesStore::activeOpenAICompatEndpointID() const {
    const auto v = stored(kActiveEndpointID);
    if (!v) return std::nullopt;
    const auto s = asString(*v);
    return s ? parseUuid(*s) : std::nullopt;
}

void PreferencesStore::setActiveOpenAICompatEndpointID(const std::optional<QUuid>& id) {
    if (id)
        write(kActiveEndpointID, uuidString(*id));
    else
        removeKey(kActiveEndpointID);
}

std::optional<OpenAICompatEndpoint> PreferencesStore::activeOpenAICompatEndpoint() const {
    const auto list = openAICompatEndpoints();
    if (list.isEmpty()) return std::nullopt;
    if (const auto id = activeOpenAICompatEndpointID())
        if (auto e = findFirst(list, [&](const OpenAICompatEndpoint& x) { return x.id == *id; })) return e;
    return list.first();
}

// --- Provider credentials

bool isASRConfigured(Provider p) {
    const PreferencesStore& store = PreferencesStore::shared();
    return isASRConfigured(p, [&](const RequiredSetting& s) {
        return s.isCredential ? store.credential(s.key) : store.string(s.key);
    });
}

}  // namespace tv
