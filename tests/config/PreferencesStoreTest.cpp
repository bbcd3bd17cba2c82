/*
 * Checks the preferences store on a real settings file and in-memory credential stores: defaults,
 * fallbacks for damaged values, lists kept as JSON, change notifications and the handling of
 * secrets. Plain settings go to the settings domain, and a write posts its key. API keys go to the
 * credential store, either during the call or through a background writer whose waiting values
 * readers already see. The store is one shared object, so the fixture clears the domain and
 * installs a new credential store before each test, and some tests then install their own to watch
 * or delay calls.
 */
#include "PreferencesFixture.h"

#include "config/Uuid.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace tv;
using tv::test::PreferencesFixture;

namespace {

// Declared in the global unnamed namespace so that the test in tv::test at the end finds the same
// class. GoogleTest requires all tests of one suite name to share one fixture class.
class PreferencesStoreTest : public PreferencesFixture {};

// Takes only literals that are valid UUIDs, because the parse result is dereferenced without a
// check.
QUuid uuid(const char* text) { return *parseUuid(QString::fromLatin1(text)); }

}  // namespace

TEST_F(PreferencesStoreTest, FreshDomainReadsRegisteredDefaults) {
    EXPECT_EQ(store.modelName(), "openai_whisper-large-v3-v20240930_turbo");
    EXPECT_EQ(store.modelChoice(), ModelChoice::LargeV3Turbo);
    EXPECT_EQ(store.preferredLanguage(), QString("zh"));
    EXPECT_EQ(store.translationTargetLanguage(), "en");
    EXPECT_EQ(store.historyLimit(), 50);
    EXPECT_EQ(store.maxRecordingSeconds(), 300);
    // The pair holds the limit in CJK characters first and the limit in words second; the single
    // getters fall back to the same 6 and 3 in the next test.
    EXPECT_EQ(store.shortDictationThresholds(), (ShortDictationThresholds{6, 3}));
    EXPECT_EQ(store.asrProvider(), Provider::LocalWhisper);
    EXPECT_EQ(store.llmProvider(), Provider::LocalMLX);
    EXPECT_EQ(store.localLLMChoice(), LocalLLMChoice::Qwen3_4B);
    EXPECT_EQ(store.volcengineMode(), VolcengineMode::Faithful);
    EXPECT_EQ(store.volcengineResourceID(), "volc.seedasr.sauc.duration");
    EXPECT_EQ(store.speechmaticsOperatingPoint(), "enhanced");
    EXPECT_EQ(store.doubaoBaseURL(), PreferencesStore::defaultDoubaoBaseURL());
    EXPECT_TRUE(store.doubaoBaseURL().startsWith("https://") && store.doubaoBaseURL().endsWith("/api/v3"));
    EXPECT_TRUE(store.disableReasoningDuringPolish());
    EXPECT_TRUE(store.playSoundOnStart());
    EXPECT_FALSE(store.streamingEnabled());
    // Unset values come in two forms: text settings such as doubaoModel read as empty text, while
    // dataDirectoryPath and the active endpoint id read as an empty optional.
    EXPECT_EQ(store.doubaoModel(), "");
    EXPECT_EQ(store.tencentAppID(), "");
    EXPECT_EQ(store.deepgramAPIKey(), "");
    EXPECT_EQ(store.dataDirectoryPath(), std::nullopt);
    EXPECT_EQ(store.primaryPresetIdentity(), PresetIdentity::builtIn(PolishPreset::Minimal));
    EXPECT_EQ(store.activeOpenAICompatEndpointID(), std::nullopt);
    EXPECT_TRUE(store.hiddenProviders().isEmpty());
    EXPECT_TRUE(store.customPresets().isEmpty());
}

// Stored values as the INI file hands them back (text, or a list for an unquoted value with
// commas) and as typed values a writer in this process left, against the fallbacks and clamps.
TEST_F(PreferencesStoreTest, FallbackAndClampTable) {
    struct Case {
        const char* key;
        QVariant stored;
        // Wraps a getter so that results of different types fit one table. Enums are compared as
        // int, and some optionals only by whether they hold a value.
        std::function<QVariant()> read;
        QVariant expected;
    };
    auto& s = store;
    // Numbers below 1 fall back for historyLimit and the short dictation limits, so "-5" gives 50
    // and "1" stays 1, but maxRecordingSeconds keeps 0 as a value of its own. An absent modelName
    // reads as the turbo model, whereas a stored list reads as openai_whisper-large-v3. Names are
    // matched exactly, so "Doubao" and "POLISHED" fall back, and so does a provider of the wrong
    // role, such as "local_mlx" for speech. Text that is no boolean, such as "maybe", gives the
    // default.
    const Case cases[] = {
        {"historyLimit", QString("0"), [&] { return QVariant(s.historyLimit()); }, 50},
        {"historyLimit", -5, [&] { return QVariant(s.historyLimit()); }, 50},
        {"historyLimit", QString("-5"), [&] { return QVariant(s.historyLimit()); }, 50},
        {"historyLimit", QString("1"), [&] { return QVariant(s.historyLimit()); }, 1},
        {"historyLimit", QString("lots"), [&] { return QVariant(s.historyLimit()); }, 50},
        {"shortDictationMaxWords", QString("0"), [&] { return QVariant(s.shortDictationMaxWords()); }, 3},
        {"shortDictationMaxCJKCharacters", QString("10"),
         [&] { return QVariant(s.shortDictationMaxCJKCharacters()); }, 10},
        {"shortDictationMaxCJKCharacters", QString("-1"),
         [&] { return QVariant(s.shortDictationMaxCJKCharacters()); }, 6},
        {"maxRecordingSeconds", QString("12"), [&] { return QVariant(s.maxRecordingSeconds()); }, 12},
        {"maxRecordingSeconds", QString("0"), [&] { return QVariant(s.maxRecordingSeconds()); }, 0},
        // A value that is neither text nor a number.
        {"modelName", QStringList{"a", "b"}, [&] { return QVariant(s.modelName()); },
         QString("openai_whisper-large-v3")},
        {"modelName", QStringList{"a", "b"}, [&] { return QVariant(int(s.modelChoice())); },
         int(ModelChoice::LargeV3)},
        {"modelName", QString("openai_whisper-large-v3-turbo"),
         [&] { return QVariant(int(s.modelChoice())); }, int(ModelChoice::LargeV3)},
        {"modelName", QString("openai_whisper-tiny"), [&] { return QVariant(int(s.modelChoice())); },
         int(ModelChoice::Tiny)},
        {"asrProvider", QString("local_mlx"), [&] { return QVariant(int(s.asrProvider())); },
         int(Provider::LocalWhisper)},
        {"asrProvider", QString("deepgram"), [&] { return QVariant(int(s.asrProvider())); },
         int(Provider::Deepgram)},
        {"llmProvider", QString("deepgram"), [&] { return QVariant(int(s.llmProvider())); },
         int(Provider::LocalMLX)},
        {"llmProvider", QString("Doubao"), [&] { return QVariant(int(s.llmProvider())); },
         int(Provider::LocalMLX)},
        {"volcengineMode", QString("polished"), [&] { return QVariant(int(s.volcengineMode())); },
         int(VolcengineMode::Polished)},
        {"volcengineMode", QString("POLISHED"), [&] { return QVariant(int(s.volcengineMode())); },
         int(VolcengineMode::Faithful)},
        {"localLLMChoice", QString("qwen3_8b"), [&] { return QVariant(int(s.localLLMChoice())); },
         int(LocalLLMChoice::Qwen3_4B)},
        {"playSoundOnStart", QString("false"), [&] { return QVariant(s.playSoundOnStart()); }, false},
        {"playSoundOnStart", QString("0"), [&] { return QVariant(s.playSoundOnStart()); }, false},
        {"playSoundOnStart", QString("maybe"), [&] { return QVariant(s.playSoundOnStart()); }, true},
        {"streamingEnabled", QString("true"), [&] { return QVariant(s.streamingEnabled()); }, true},
        {"preferredLanguage", QString(""), [&] { return QVariant(s.preferredLanguage().has_value()); },
         false},
        {"dataDirectoryPath", QString("~/d"),
         [&] { return QVariant(s.dataDirectoryPath().value_or("none")); }, QString("~/d")},
        {"activeOpenAICompatEndpointID", QString("not-a-uuid"),
         [&] { return QVariant(s.activeOpenAICompatEndpointID().has_value()); }, false},
    };
    for (const Case& c : cases) {
        // Rows start from an empty domain, so that nothing stored for an earlier row can influence
        // the getter.
        clearDomain();
        // Goes around the setters, because a setter takes typed values and could not store most of
        // these.
        storeRaw(c.key, c.stored);
        EXPECT_EQ(c.read(), c.expected) << c.key << " stored as " << c.stored.toString().toStdString();
    }
}

TEST_F(PreferencesStoreTest, WritesPostTheKeyAfterTheValueIsStored) {
    store.setHistoryLimit(7);
    store.setModelChoice(ModelChoice::Small);
    store.setPreferredLanguage(std::nullopt);
    // Stops the test unless there are three posts, since valueAtPost is indexed below. That list
    // holds what the domain contained at the moment of each post, so a 7 there means the value was
    // stored first.
    ASSERT_EQ(posted, (QStringList{"historyLimit", "modelName", "preferredLanguage"}));
    EXPECT_EQ(valueAtPost[0].toInt(), 7);
    EXPECT_EQ(valueAtPost[1].toString(), "openai_whisper-small");
    // No language is stored as empty text. If the key were removed instead, the getter would
    // return the registered default "zh" again.
    EXPECT_EQ(valueAtPost[2].toString(), "");
    EXPECT_EQ(store.historyLimit(), 7);
    EXPECT_EQ(store.preferredLanguage(), std::nullopt);
}

TEST_F(PreferencesStoreTest, ProviderOfTheWrongRoleIsNeitherStoredNorPosted) {
    store.setLLMProvider(Provider::Deepgram);
    store.setASRProvider(Provider::LocalMLX);
    EXPECT_TRUE(posted.isEmpty());
    // Asks the domain and not the getter: llmProvider() falls back to LocalMLX for a stored
    // "deepgram" as well, which would hide a wrong write.
    EXPECT_FALSE(openSettingsDomain()->contains("llmProvider"));
    EXPECT_FALSE(openSettingsDomain()->contains("asrProvider"));

    store.setLLMProvider(Provider::Doubao);
    EXPECT_EQ(posted, QStringList{"llmProvider"});
    EXPECT_EQ(store.llmProvider(), Provider::Doubao);
}

TEST_F(PreferencesStoreTest, HiddenProvidersParseAndSortedWrite) {
    storeRaw("hiddenProviders", QString("soniox,,nonsense,deepgram"));
    // Empty parts and unknown names are skipped without losing the rest, so two of the four parts
    // remain.
    EXPECT_EQ(store.hiddenProviders(), (QSet<Provider>{Provider::Soniox, Provider::Deepgram}));
    // The same text left unquoted in the file comes back split at its commas.
    storeRaw("hiddenProviders", QStringList{"soniox", "", "nonsense", "deepgram"});
    EXPECT_EQ(store.hiddenProviders(), (QSet<Provider>{Provider::Soniox, Provider::Deepgram}));

    // The names are sorted for writing. A QSet has no defined order, so the stored text could
    // otherwise differ between runs for the same set.
    store.setHiddenProviders({Provider::Soniox, Provider::Deepgram, Provider::AssemblyAI});
    EXPECT_EQ(raw("hiddenProviders").toString(), "assemblyai,deepgram,soniox");
    store.setHiddenProviders({});
    EXPECT_EQ(raw("hiddenProviders").toString(), "");
    EXPECT_TRUE(store.hiddenProviders().isEmpty());
}

TEST_F(PreferencesStoreTest, PerStyleKeysAndTheirFallbacks) {
    const auto minimal = PresetIdentity::builtIn(PolishPreset::Minimal);
    const auto shape = PresetIdentity::builtIn(PolishPreset::Shape);
    const auto verbatim = PresetIdentity::builtIn(PolishPreset::Verbatim);
    const auto custom = PresetIdentity::custom(uuid("5b0c1a2e-9d1f-4c3b-8a7e-0123456789ab"));

    // The key is "preset_", the style's storage key and the suffix put together. The id appears in
    // upper case although it was parsed from lower case.
    EXPECT_EQ(PreferencesStore::presetKey(custom, "_enabled"),
              "preset_custom_5B0C1A2E-9D1F-4C3B-8A7E-0123456789AB_enabled");

    EXPECT_EQ(PreferencesStore::defaultHotKey(minimal), HotKeyPreset::RightCommand);
    EXPECT_EQ(PreferencesStore::defaultHotKey(PresetIdentity::builtIn(PolishPreset::MinimalTranslate)),
              HotKeyPreset::RightOption);
    EXPECT_EQ(PreferencesStore::defaultHotKey(shape), HotKeyPreset::Disabled);
    EXPECT_EQ(PreferencesStore::defaultHotKey(custom), HotKeyPreset::Disabled);
    // An unset hot key reads as no text at all. The default for a style is a separate question,
    // answered by defaultHotKey.
    EXPECT_EQ(store.hotKeyText(minimal), std::nullopt);
    store.setHotKeyText("custom:49:1048576", minimal);
    EXPECT_EQ(raw("preset_minimal_hotKey").toString(), "custom:49:1048576");
    EXPECT_EQ(store.hotKeyText(minimal), QString("custom:49:1048576"));

    // Trigger styles are matched by exact case, so "HOLD" is not "hold" and reads as SingleTap.
    storeRaw("preset_minimal_triggerStyle", QString("HOLD"));
    EXPECT_EQ(store.triggerStyle(minimal), HotKeyTriggerStyle::SingleTap);
    store.setTriggerStyle(HotKeyTriggerStyle::Hold, minimal);
    EXPECT_EQ(store.triggerStyle(minimal), HotKeyTriggerStyle::Hold);
    EXPECT_EQ(raw("preset_minimal_triggerStyle").toString(), "hold");

    // This style was never added to the custom list. The switch is kept under the key made from
    // its id, so it can be read and set without the style.
    EXPECT_TRUE(store.isPresetEnabled(custom));
    store.setPresetEnabled(false, custom);
    EXPECT_FALSE(store.isPresetEnabled(custom));

    // The default depends on the style: on for Shape, off for Minimal and for a custom style.
    EXPECT_TRUE(store.shortDictationBypassEnabled(shape));
    EXPECT_FALSE(store.shortDictationBypassEnabled(minimal));
    EXPECT_FALSE(store.shortDictationBypassEnabled(custom));
    store.setShortDictationBypassEnabled(false, shape);
    EXPECT_FALSE(store.shortDictationBypassEnabled(shape));

    // Verbatim and custom styles take no prompt override. The setter neither stores nor posts, and
    // for Verbatim a value already present in the file is ignored on reading, so both directions
    // are checked.
    posted.clear();
    store.setPromptOverride("ignored", verbatim);
    store.setPromptOverride("ignored", custom);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(store.promptOverride(verbatim), "");
    storeRaw("preset_verbatim_promptOverride", QString("stale"));
    EXPECT_EQ(store.promptOverride(verbatim), "");
    store.setPromptOverride("Be terse.", shape);
    EXPECT_EQ(posted, QStringList{"preset_shape_promptOverride"});
    EXPECT_EQ(store.promptOverride(shape), "Be terse.");
}

TEST_F(PreferencesStoreTest, PrimaryStyleResolvesAgainstTheCurrentCustomStyles) {
    const CustomPreset kept = CustomPreset::make("Mail", "Write a mail.", false);
    store.setCustomPresets({kept});
    // Only the storage key of the style is saved, and it is resolved against the custom list at
    // the time of reading. That is why removing the style below is enough to make the getter
    // return Minimal.
    store.setPrimaryPresetIdentity(PresetIdentity::custom(kept.id));
    EXPECT_EQ(store.primaryPresetIdentity(), PresetIdentity::custom(kept.id));

    store.removeCustomPreset(kept.id);
    EXPECT_EQ(store.primaryPresetIdentity(), PresetIdentity::builtIn(PolishPreset::Minimal));
    EXPECT_EQ(raw("primaryPresetStorageKey").toString(), "custom_" + uuidString(kept.id));  // not rewritten

    store.setPrimaryPresetIdentity(PresetIdentity::builtIn(PolishPreset::Edit));
    EXPECT_EQ(raw("primaryPresetStorageKey").toString(), "edit");
    EXPECT_EQ(store.primaryPresetIdentity(), PresetIdentity::builtIn(PolishPreset::Edit));
}

TEST_F(PreferencesStoreTest, UpsertKeepsPositionAndRemovePostsWithoutAMatch) {
    const Snippet a = Snippet::make("a", "1"), b = Snippet::make("b", "2"), c = Snippet::make("c", "3");
    store.setSnippets({a, b, c});
    posted.clear();

    // The copy keeps the id of b and changes only the body, so the upsert finds b by id and
    // replaces it in place. The new d has an id of its own and goes to the end.
    Snippet b2 = b;
    b2.body = "two";
    store.upsertSnippet(b2);
    const Snippet d = Snippet::make("d", "4");
    store.upsertSnippet(d);
    EXPECT_EQ(store.snippets(), (QList<Snippet>{a, b2, c, d}));
    EXPECT_EQ(posted, (QStringList{"snippets", "snippets"}));

    posted.clear();
    // A random id matches nothing, yet the key is posted, so an observer cannot take a post as
    // proof that the list changed.
    store.removeSnippet(QUuid::createUuid());
    EXPECT_EQ(posted, QStringList{"snippets"});
    store.removeSnippet(a.id);
    EXPECT_EQ(store.snippets(), (QList<Snippet>{b2, c, d}));
}

TEST_F(PreferencesStoreTest, CustomStyleRemovalLeavesItsKeys) {
    const CustomPreset p = CustomPreset::make("Notes", "Bullet points.", false);
    store.upsertCustomPreset(p);
    // Stores a value under the style's own key, which is separate from the list. Removing the
    // style touches the list only, so this key is still there at the end.
    store.setPresetEnabled(false, PresetIdentity::custom(p.id));
    store.removeCustomPreset(p.id);
    EXPECT_TRUE(store.customPresets().isEmpty());
    EXPECT_TRUE(openSettingsDomain()->contains(
        PreferencesStore::presetKey(PresetIdentity::custom(p.id), "_enabled")));
}

TEST_F(PreferencesStoreTest, AppProfileLookupByBundleID) {
    const AppProfile blank = AppProfile::make("", "Nameless", "minimal");
    const AppProfile editor = AppProfile::make("org.gnome.TextEditor", "Text Editor", "shape",
                                               LLMSelection::fixed(Provider::Doubao));
    store.setAppProfiles({blank, editor});
    // The list does hold a profile with an empty bundle ID, but an empty or absent ID must not
    // find it. Otherwise an application without an ID would be given the "Nameless" profile.
    EXPECT_EQ(store.appProfile(QString("")), std::nullopt);
    EXPECT_EQ(store.appProfile(std::nullopt), std::nullopt);
    EXPECT_EQ(store.appProfile(QString("org.gnome.TextEditor")), editor);
    // Bundle IDs are compared with their case.
    EXPECT_EQ(store.appProfile(QString("org.gnome.texteditor")), std::nullopt);
    EXPECT_EQ(store.appProfiles(), (QList<AppProfile>{blank, editor}));

    // Upsert replaces in place and appends new ones; the first match in list order wins.
    AppProfile renamed = editor;
    renamed.appName = "Editor";
    // Shares the bundle ID of the editor profile but has its own id. Upsert goes by id and appends
    // it, while the lookup goes by bundle ID and stops at the earlier one.
    const AppProfile second = AppProfile::make("org.gnome.TextEditor", "Again", "minimal");
    store.upsertAppProfile(renamed);
    store.upsertAppProfile(second);
    EXPECT_EQ(store.appProfiles(), (QList<AppProfile>{blank, renamed, second}));
    EXPECT_EQ(store.appProfile(QString("org.gnome.TextEditor")), renamed);
}

TEST_F(PreferencesStoreTest, AppProfileStyleOfADeletedCustomStyle) {
    const CustomPreset style = CustomPreset::make("Mine", "p", false);
    const AppProfile profile =
        AppProfile::make("org.example.app", "App", PresetIdentity::custom(style.id).storageKey());
    // The custom styles are passed in, so the result depends on that list: a custom key resolves
    // only if its style is there. Built-in names need no list, and an unknown name gives no style
    // instead of a default one.
    EXPECT_EQ(profile.resolvedPresetIdentity({style}), PresetIdentity::custom(style.id));
    EXPECT_EQ(profile.resolvedPresetIdentity({}), std::nullopt);
    EXPECT_EQ(AppProfile::make("a", "A", "minimal").resolvedPresetIdentity({}),
              PresetIdentity::builtIn(PolishPreset::Minimal));
    EXPECT_EQ(AppProfile::make("a", "A", "no such style").resolvedPresetIdentity({}), std::nullopt);
}

// One bad element must not empty the list, and the first overwrite must not lose it.
TEST_F(PreferencesStoreTest, DamagedListKeepsGoodElementsAndABackup) {
    const CustomPreset good = CustomPreset::make("Good", "p", true);
    // The second element has a valid id but no prompt, so it cannot be read as a style, while the
    // JSON around it is still well formed.
    QJsonArray array{good.toJson(),
                     QJsonObject{{"id", uuidString(QUuid::createUuid())}, {"name", "no prompt"}}};
    const QString stored = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    storeRaw("customPresets", stored);

    tv::test::LogCapture log;
    EXPECT_EQ(store.customPresets(), QList<CustomPreset>{good});
    EXPECT_TRUE(log.contains("customPresets: skipped 1 of 2"));

    const CustomPreset added = CustomPreset::make("Added", "q", false);
    // The upsert writes the list anew from what could be read plus the added style, which drops
    // the bad element. The text as it stood before is therefore put under customPresetsBackup.
    store.upsertCustomPreset(added);
    EXPECT_EQ(store.customPresets(), (QList<CustomPreset>{good, added}));
    EXPECT_EQ(raw("customPresetsBackup").toString(), stored);

    // Text that is no JSON at all reads as empty, and is kept too before it is replaced.
    storeRaw("snippets", QString("[{\"id\": oops"));
    EXPECT_TRUE(store.snippets().isEmpty());
    store.upsertSnippet(Snippet::make("s", "t"));
    EXPECT_EQ(store.snippets().size(), 1);
    EXPECT_EQ(raw("snippetsBackup").toString(), "[{\"id\": oops");
    EXPECT_FALSE(openSettingsDomain()->contains("appProfilesBackup"));
}

TEST_F(PreferencesStoreTest, ActiveEndpointFallsBackToTheFirst) {
    EXPECT_EQ(store.activeOpenAICompatEndpoint(), std::nullopt);
    const auto first = OpenAICompatEndpoint::make("First", "https://a.example/v1", "k1", "m1");
    const auto second = OpenAICompatEndpoint::make("Second", "https://b.example/v1", "k2", "m2");
    store.setOpenAICompatEndpoints({first, second});

    store.setActiveOpenAICompatEndpointID(second.id);
    EXPECT_EQ(store.activeOpenAICompatEndpoint(), second);
    // Stored raw, because the setter accepts only a UUID. An unreadable id and the id of no known
    // endpoint lead to the same answer, the first endpoint in the list.
    storeRaw("activeOpenAICompatEndpointID", QString("garbage"));
    EXPECT_EQ(store.activeOpenAICompatEndpoint(), first);
    store.setActiveOpenAICompatEndpointID(QUuid::createUuid());
    EXPECT_EQ(store.activeOpenAICompatEndpoint(), first);

    posted.clear();
    // Clearing the id removes its key, unlike preferredLanguage, which stores empty text. An
    // absent key already reads as no id, so no default can come back.
    store.setActiveOpenAICompatEndpointID(std::nullopt);
    EXPECT_FALSE(openSettingsDomain()->contains("activeOpenAICompatEndpointID"));
    EXPECT_EQ(posted, QStringList{"activeOpenAICompatEndpointID"});
}

TEST_F(PreferencesStoreTest, SecretsNeverReachTheSettingsFile) {
    const auto endpoint =
        OpenAICompatEndpoint::make("Mine", "https://llm.example/v1", "sk-endpoint-4711", "m");
    EXPECT_TRUE(store.setOpenAICompatEndpoints({endpoint}));
    EXPECT_TRUE(store.setCredential("deepgramAPIKey", "dg-secret-0815"));
    EXPECT_EQ(posted.last(), "deepgramAPIKey");

    const QString file = settingsFileText();
    // Finding the host shows that the endpoint did reach the file. Without this, the two secrets
    // could be absent merely because nothing had been written.
    EXPECT_TRUE(file.contains("llm.example"));
    EXPECT_FALSE(file.contains("sk-endpoint-4711"));
    EXPECT_FALSE(file.contains("dg-secret-0815"));
    // The key is filed under the text of the endpoint's id. That id is the only link between the
    // entry in the file and its secret, and reading the list joins the two again.
    EXPECT_EQ(credentials->items().value(uuidString(endpoint.id)), "sk-endpoint-4711");
    EXPECT_EQ(store.deepgramAPIKey(), "dg-secret-0815");
    EXPECT_EQ(store.openAICompatEndpoints().value(0).apiKey, "sk-endpoint-4711");

    // An empty secret deletes the item.
    EXPECT_TRUE(store.setCredential("deepgramAPIKey", ""));
    EXPECT_FALSE(credentials->items().contains("deepgramAPIKey"));
}

TEST_F(PreferencesStoreTest, UnreachableCredentialStoreFailsAndWritesNothingElsewhere) {
    // From here on the credential store refuses its calls. The write must report this through its
    // result and the error text, and the secret must not end up in the settings file or the log
    // instead.
    credentials->setAvailable(false);
    posted.clear();
    tv::test::LogCapture log;
    QString error;
    EXPECT_FALSE(store.setCredential("sonioxAPIKey", "so-secret-1", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(posted.isEmpty());
    // Reading from an unreachable store gives empty text, so a getter alone cannot tell an unset
    // key from one that is out of reach.
    EXPECT_EQ(store.sonioxAPIKey(), "");
    EXPECT_FALSE(settingsFileText().contains("so-secret-1"));
    EXPECT_FALSE(log.contains("so-secret-1"));

    const auto endpoint = OpenAICompatEndpoint::make("E", "https://e.example/v1", "sk-lost", "m");
    // Saving the list includes storing the keys of its endpoints, so one key that cannot be stored
    // makes the whole call return false.
    EXPECT_FALSE(store.setOpenAICompatEndpoints({endpoint}));
    EXPECT_FALSE(settingsFileText().contains("sk-lost"));

    // Having no credential store at all is handled like an unreachable one: the write fails and
    // the secret goes nowhere else.
    PreferencesStore::shared().setCredentialStore(nullptr);
    EXPECT_FALSE(store.setCredential("sonioxAPIKey", "so-secret-2", &error));
    EXPECT_FALSE(settingsFileText().contains("so-secret-2"));
}

TEST_F(PreferencesStoreTest, EndpointKeyLeftInTheJsonMovesToTheCredentialStore) {
    const QUuid id = QUuid::createUuid();
    const QJsonObject legacy{{"id", uuidString(id)},
                             {"name", "Old"},
                             {"baseURL", "https://old.example/v1"},
                             {"apiKey", "sk-legacy-42"},
                             {"model", "m"}};
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{legacy}).toJson(QJsonDocument::Compact));

    // Reading never writes: the key is used from where it is, and left there.
    storeRaw("openAICompatEndpoints", text);
    posted.clear();
    EXPECT_EQ(store.openAICompatEndpoints().value(0).apiKey, "sk-legacy-42");
    EXPECT_TRUE(settingsFileText().contains("sk-legacy-42"));
    EXPECT_TRUE(posted.isEmpty());

    // While the credential store is away the move fails and changes nothing.
    credentials->setAvailable(false);
    EXPECT_FALSE(store.migrateLegacyEndpointKeys());
    EXPECT_TRUE(settingsFileText().contains("sk-legacy-42"));

    // Installing a store at start moves it.
    credentials->setAvailable(true);
    // Installing a store starts the move by itself. It is the same object as before, so the
    // installation is what counts and not a change of store.
    store.setCredentialStore(credentials);
    const auto endpoints = store.openAICompatEndpoints();
    ASSERT_EQ(endpoints.size(), 1);
    EXPECT_EQ(endpoints[0].apiKey, "sk-legacy-42");
    EXPECT_EQ(credentials->items().value(uuidString(id)), "sk-legacy-42");
    EXPECT_FALSE(settingsFileText().contains("sk-legacy-42"));
    // The record was cleared before the failed attempt, so this single entry also shows that the
    // failure posted nothing.
    EXPECT_EQ(posted, QStringList{"openAICompatEndpoints"});
    EXPECT_EQ(store.openAICompatEndpoints(), endpoints);
}

TEST_F(PreferencesStoreTest, RemovedEndpointTakesItsKeyAlong) {
    const auto kept = OpenAICompatEndpoint::make("Kept", "https://k.example/v1", "sk-kept", "m");
    const auto dropped = OpenAICompatEndpoint::make("Dropped", "https://d.example/v1", "sk-dropped", "m");
    ASSERT_TRUE(store.setOpenAICompatEndpoints({kept, dropped}));
    // The list is saved as a whole, and an endpoint missing from the new one counts as removed.
    ASSERT_TRUE(store.setOpenAICompatEndpoints({kept}));
    // Deleted off this thread, behind any write of that key still under way.
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));
    EXPECT_EQ(credentials->items().value(uuidString(kept.id)), "sk-kept");
    EXPECT_FALSE(credentials->items().contains(uuidString(dropped.id)));
}

// Replacing a damaged list keeps a copy of it, but a key left in its JSON goes to the
// credential store rather than into that copy.
TEST_F(PreferencesStoreTest, BackupOfADamagedEndpointListHoldsNoKey) {
    const QUuid id = QUuid::createUuid();
    // The first element is readable and still carries a key. The second has an invalid id, which
    // makes the list a damaged one and so calls for a backup when it is replaced.
    const QJsonArray stored{QJsonObject{{"id", uuidString(id)},
                                        {"name", "Old"},
                                        {"baseURL", "https://old.example/v1"},
                                        {"apiKey", "sk-in-backup-77"},
                                        {"model", "m"}},
                            QJsonObject{{"id", "not-a-uuid"}, {"name", "Broken"}}};
    storeRaw("openAICompatEndpoints",
             QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));

    ASSERT_TRUE(store.setOpenAICompatEndpoints(
        {OpenAICompatEndpoint::make("New", "https://new.example/v1", "sk-new", "m")}));
    // "Broken" proves that a backup was made. The search for the key then covers the whole file,
    // the copy included.
    EXPECT_TRUE(raw("openAICompatEndpointsBackup").toString().contains("Broken"));
    EXPECT_FALSE(settingsFileText().contains("sk-in-backup-77"));
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));
    EXPECT_EQ(credentials->items().value(uuidString(id)), "");  // its endpoint left the list
}

// The settings window's save of the list, whose typed keys go through the writer: the list alone
// is written, and the credential store is asked nothing on the calling thread (it may be a locked
// keyring). A key an older version left in the JSON stays with its endpoint until a start moves
// it, unless the user typed another one.
TEST_F(PreferencesStoreTest, EndpointListAloneAsksTheKeyringNothingAndKeepsAKeyNotYetMoved) {
    // Counts the calls made on the thread that created the object and lets them all through. The
    // background writer may use the store freely; only the caller of the list save must not touch
    // it.
    class CallsHere : public InMemoryCredentialStore {
    public:
        QString read(const QString& account) override {
            note();
            return InMemoryCredentialStore::read(account);
        }
        bool write(const QString& account, const QString& secret, QString* error) override {
            note();
            return InMemoryCredentialStore::write(account, secret, error);
        }
        std::atomic<int> calls{0};  // on the thread that made the store

    private:
        void note() {
            if (std::this_thread::get_id() == owner_) ++calls;
        }
        // Set while the object is constructed, so the store has to be created on the thread that
        // is to be watched.
        std::thread::id owner_ = std::this_thread::get_id();
    };
    auto keyring = std::make_shared<CallsHere>();
    // Must come before the raw list is stored: installing a store moves keys found in the JSON,
    // and there would be no old key left to test with.
    store.setCredentialStore(keyring);
    const auto a = OpenAICompatEndpoint::make("A", "https://a.example/v1", "", "m");
    const auto b = OpenAICompatEndpoint::make("B", "https://b.example/v1", "", "m");
    const auto c = OpenAICompatEndpoint::make("C", "https://c.example/v1", "", "m");
    QJsonObject aLegacy = a.toJson(), bLegacy = b.toJson();
    aLegacy.insert("apiKey", "sk-a-legacy");
    bLegacy.insert("apiKey", "sk-b-legacy");
    storeRaw("openAICompatEndpoints",
             QString::fromUtf8(
                 QJsonDocument(QJsonArray{aLegacy, bLegacy, c.toJson()}).toJson(QJsonDocument::Compact)));
    // Gives c a stored key, so that its later deletion can be seen. The write is made on this
    // thread and counted, hence the reset that follows.
    ASSERT_TRUE(keyring->write(uuidString(c.id), "sk-c", nullptr));
    keyring->calls = 0;

    OpenAICompatEndpoint renamed = a;
    renamed.name = "A renamed";
    renamed.apiKey = "sk-a-legacy";                                        // as the window read it
    // The second argument lists the endpoints whose key was typed anew. For a, which is not
    // listed, the old key stays in the JSON. For b, which is listed, the old key is dropped and
    // the new one is expected to come through the writer. For c, which is left out of the list,
    // the stored key is deleted in the background.
    ASSERT_TRUE(store.setOpenAICompatEndpointList({renamed, b}, {b.id}));  // b's key retyped, c removed
    EXPECT_EQ(keyring->calls, 0);
    const QJsonArray stored =
        QJsonDocument::fromJson(raw("openAICompatEndpoints").toString().toUtf8()).array();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toObject().value("name").toString(), "A renamed");
    EXPECT_EQ(stored[0].toObject().value("apiKey").toString(), "sk-a-legacy");
    EXPECT_FALSE(stored[1].toObject().contains("apiKey"));
    EXPECT_FALSE(settingsFileText().contains("sk-b-legacy"));
    // The count was checked before this wait, and the deletion of c's key is certain to be done
    // only after it.
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));
    EXPECT_FALSE(keyring->items().contains(uuidString(c.id)));  // deleted off this thread

    const auto endpoints = store.openAICompatEndpoints();
    ASSERT_EQ(endpoints.size(), 2);
    EXPECT_EQ(endpoints[0].apiKey, "sk-a-legacy");
    EXPECT_EQ(endpoints[1].apiKey, "");  // the typed key is the writer's to store

    // The next start moves the key that was kept.
    store.setCredentialStore(keyring);
    EXPECT_EQ(keyring->items().value(uuidString(a.id)), "sk-a-legacy");
    EXPECT_FALSE(settingsFileText().contains("sk-a-legacy"));
    EXPECT_EQ(store.openAICompatEndpoints().value(0).apiKey, "sk-a-legacy");
}

// A recording credential store shows which secrets a check asked for, in order.
TEST_F(PreferencesStoreTest, SpeechCredentialChecksRunInOrderAndStopAtTheFirstGap) {
    class Recording : public InMemoryCredentialStore {
    public:
        QString read(const QString& account) override {
            reads.append(account);
            return InMemoryCredentialStore::read(account);
        }
        QStringList reads;
    };
    auto recording = std::make_shared<Recording>();
    store.setCredentialStore(recording);

    struct Case {
        Provider provider;
        QStringList plain;    // plain settings filled with "x"
        QStringList secrets;  // credentials filled with "x"
        bool configured;
        // The accounts that must be asked for, in this order. An empty list means that the check
        // ended before it reached the credential store.
        QStringList reads;
    };
    // Tencent looks at its plain app ID first, so without it no secret is read, and the secret key
    // is asked for only once the secret ID was found. Iflytek works the other way round: its API
    // key is read first, so a key without an app ID still shows one read and the answer false. The
    // local providers need nothing and read nothing.
    const Case cases[] = {
        {Provider::Tencent, {}, {"tencentSecretID", "tencentSecretKey"}, false, {}},
        {Provider::Tencent, {"tencentAppID"}, {}, false, {"tencentSecretID"}},
        {Provider::Tencent,
         {"tencentAppID"},
         {"tencentSecretID"},
         false,
         {"tencentSecretID", "tencentSecretKey"}},
        {Provider::Tencent,
         {"tencentAppID"},
         {"tencentSecretID", "tencentSecretKey"},
         true,
         {"tencentSecretID", "tencentSecretKey"}},
        {Provider::Iflytek, {"iflytekAppID"}, {}, false, {"iflytekAPIKey"}},
        {Provider::Iflytek, {}, {"iflytekAPIKey"}, false, {"iflytekAPIKey"}},
        {Provider::Iflytek, {"iflytekAppID"}, {"iflytekAPIKey"}, true, {"iflytekAPIKey"}},
        {Provider::Volcengine, {}, {"volcengineAccessToken"}, false, {}},
        {Provider::Deepgram, {}, {"deepgramAPIKey"}, true, {"deepgramAPIKey"}},
        {Provider::LocalWhisper, {}, {}, true, {}},
        {Provider::LocalMLX, {}, {}, true, {}},
    };
    for (const Case& c : cases) {
        clearDomain();
        // Clearing the domain does not touch the credential store, so the secrets of the previous
        // row are emptied here.
        for (const QString& k : PreferencesStore::credentialKeys()) recording->write(k, "");
        for (const QString& k : c.plain) storeRaw(k, QString("x"));
        for (const QString& k : c.secrets) recording->write(k, "x");
        // Cleared after the setup, so that the list holds only what isASRConfigured asks for.
        recording->reads.clear();
        EXPECT_EQ(isASRConfigured(c.provider), c.configured) << rawValue(c.provider).toStdString();
        EXPECT_EQ(recording->reads, c.reads) << rawValue(c.provider).toStdString();
    }
}

TEST_F(PreferencesStoreTest, ListTextSurvivesTheIniFile) {
    // Commas, quotes, backslashes, line breaks, non-Latin text and a lone surrogate inside the
    // JSON value, read back by a parser that has not seen this process's writes.
    const Snippet tricky = Snippet::make("a, \"b\" \\ c" + QString(QChar(0xD800)), "line1\nline2, 你好; ✓");
    store.setSnippets({tricky});
    // QSettings objects in one process share the loaded contents of a file, so opening the same
    // path could answer from memory. A copy under a new name has to be parsed from disk. There is
    // no sync here, so the value must have reached the file by the time setSnippets returns.
    const QString copy =
        QDir::temp().filePath("talvaron-ini-copy-" + QUuid::createUuid().toString(QUuid::Id128) + ".ini");
    ASSERT_TRUE(QFile::copy(openSettingsDomain()->fileName(), copy));
    const QVariant reread = QSettings(copy, QSettings::IniFormat).value("snippets");
    QFile::remove(copy);
    // Checked before the text, because an INI value with unquoted commas would come back as a
    // string list.
    EXPECT_EQ(reread.typeId(), QMetaType::QString);
    EXPECT_EQ(reread.toString(), raw("snippets").toString());
    EXPECT_EQ(store.snippets(), QList<Snippet>{tricky});
    // The text passes through UTF-8, which cannot carry a lone surrogate. The title survives only
    // because the JSON holds that character as an escape.
    const QJsonArray decoded = QJsonDocument::fromJson(reread.toString().toUtf8()).array();
    EXPECT_EQ(Snippet::fromJson(decoded.at(0).toObject()), tricky);
}

// A save the file refuses is announced, with its key and a sentence, before the change itself.
TEST_F(PreferencesStoreTest, RefusedSaveIsPostedBeforeTheChange) {
    // Saved before the observers are added, so this change is not among the recorded events.
    store.setDeepgramModel("nova-2");
    QStringList events;
    QObject context;
    // Builds an observer that notes a word and the posted key. The word is captured by value
    // because the observer runs long after this call has returned.
    auto record = [&](const QString& what) {
        return [&events, what](const Notification& n) {
            events.append(what + n.userInfo.value(Notifications::KeyUserInfo).toString());
            if (what == "refused ") {
                EXPECT_FALSE(n.userInfo.value(Notifications::ErrorUserInfo).toString().isEmpty());
            }
        };
    };
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(Notifications::PreferencesWriteFailed, &context, record("refused "));
    center.addObserver(Notifications::PreferencesDidChange, &context, record("changed "));
    {
        // Lives only in this block, so the folder is back in place before the next save.
        test::UnwritableSettingsFolder full;
        ASSERT_TRUE(full.blocked());
        store.setDeepgramModel("nova-3");
    }
    // Saves the same text again with the file writable. It is posted as a change once more, which
    // accounts for the second "changed" entry; the first belongs to the refused save, which posts
    // the refusal and then the change.
    store.setDeepgramModel("nova-3");
    EXPECT_EQ(events,
              (QStringList{"refused deepgramModel", "changed deepgramModel", "changed deepgramModel"}));
}

namespace tv::test {
namespace {

// A keyring whose writes wait at a gate the test opens, recording what reached it in order.
class GatedCredentialStore : public InMemoryCredentialStore {
public:
    // Reports its arrival before it waits, so a test can tell that a write is under way and not
    // merely queued. The secret is recorded only after the gate opens, and the mutex is released
    // before the base class stores the value.
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override {
        std::unique_lock lock(mutex_);
        ++arrived_;
        arrivedChanged_.notify_all();
        // The wait gives up the mutex, which lets open() and waitForArrivals() take it meanwhile.
        open_.wait(lock, [this] { return opened_; });
        order_.append(secret);
        lock.unlock();
        return InMemoryCredentialStore::write(account, secret, error);
    }
    // Returns after ten seconds at the latest, whether or not the writes arrived, so a writer that
    // never starts shows up in the later checks instead of hanging the test.
    void waitForArrivals(int n) {
        std::unique_lock lock(mutex_);
        arrivedChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate stays open from now on, so writes that arrive later pass without waiting.
        opened_ = true;
        open_.notify_all();
    }
    QStringList order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable open_, arrivedChanged_;
    bool opened_ = false;
    int arrived_ = 0;
    QStringList order_;
};

TEST_F(PreferencesStoreTest, CredentialWritesOfOneKeyCoalesceInOrderAndReadersSeeTheLatest) {
    auto gated = std::make_shared<GatedCredentialStore>();
    store.setCredentialStore(gated);
    QObject context;
    QStringList outcomes;
    const auto save = [&](const QString& secret) {
        // The secret is captured by value, since the outcome is told after save() has returned. It
        // marks which of the writes an outcome belongs to.
        store.saveCredentialLater("deepgramAPIKey", secret, &context, [&, secret](bool ok, const QString&) {
            outcomes << secret + (ok ? ":ok" : ":no");
        });
    };
    save("a");
    // Without this wait, "a" could still be queued when "ab" arrives and be replaced by it, and
    // the store would then never see "a".
    gated->waitForArrivals(1);  // "a" is being written
    save("ab");
    store.stageCredential("deepgramAPIKey", "abc");  // typed, not yet given to be written
    // The staged text is newer than the queued "ab" and hides it from readers, although nobody has
    // asked for it to be written.
    EXPECT_EQ(store.credential("deepgramAPIKey"), "abc");
    save("abcd");
    save("abcde");
    EXPECT_EQ(store.credential("deepgramAPIKey"), "abcde");
    // No change is announced while values are only staged, queued or held at the gate, even though
    // readers already get the newest one.
    EXPECT_TRUE(posted.isEmpty());
    gated->open();
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));
    // An idle writer does not mean that its outcomes were told: they reach this thread through the
    // event loop, which has to run first. The extra round after it would bring out an unwanted
    // second outcome.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcomes.isEmpty(); }, 10000));
    QCoreApplication::processEvents();

    // The one in flight, then only the latest; only the latest is reported.
    EXPECT_EQ(gated->order(), (QStringList{"a", "abcde"}));
    EXPECT_EQ(outcomes, QStringList{"abcde:ok"});
    EXPECT_EQ(gated->items().value("deepgramAPIKey"), "abcde");
    EXPECT_EQ(store.credential("deepgramAPIKey"), "abcde");
    // Two values reached the credential store but only one post was made, so the overtaken "a"
    // announces no change either.
    EXPECT_EQ(posted, QStringList{"deepgramAPIKey"});

    // A staged value dropped (refused before it was written) leaves the stored one to readers.
    store.stageCredential("deepgramAPIKey", "bad\n");
    store.unstageCredential("deepgramAPIKey");
    EXPECT_EQ(store.credential("deepgramAPIKey"), "abcde");
}

}  // namespace
}  // namespace tv::test
