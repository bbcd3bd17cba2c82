/*
 * Checks the settings view model against a PreferencesStore: which keys an assignment writes, what
 * a refresh takes over after a change elsewhere, and how refusals reach the field concerned. Tests
 * assign through setters or Binding objects and compare the view model's value, the stored value
 * and posted, the list of announced keys. A refresh runs only when settle() turns the event loop,
 * so a value read before that is the one just assigned. Secrets are written on another thread, so
 * tests wait for those writes to end before reading the credential store. The doubles for login
 * items, credentials and microphones count or refuse calls as each test needs.
 */
#include "settings/PreferencesViewModel.h"

#include "config/PreferencesFixture.h"
#include "config/Uuid.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

namespace tv {
namespace {

// A login item whose answer the test chooses.
class ChosenLoginItems : public LoginItemService {
public:
    LoginItemStatus status() const override {
        return enabled ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
    }
    bool registerItem(QString* error) override { return change(true, error); }
    bool unregisterItem(QString* error) override { return change(false, error); }

    // What status() reports; a refused change leaves it as it was.
    bool enabled = false;
    QString refusal;  // non-empty: every change is refused with it

private:
    // The refusal is checked before anything changes, as a desktop would do it: the caller gets
    // false and the reason, and the item keeps its state. The caller may pass no error string.
    bool change(bool on, QString* error) {
        if (!refusal.isEmpty()) {
            if (error) *error = refusal;
            return false;
        }
        enabled = on;
        return true;
    }
};

// The in-memory store, counting the writes that reach each account (on the writer's thread).
class CountingCredentialStore : public InMemoryCredentialStore {
public:
    // Counts before handing on, so an attempt the store refuses counts as well;
    // ALockedKeyringIsAskedOncePerEdit relies on that. Deleting a key also arrives here and counts
    // as one. The lock covers the counter only and is released before the actual write.
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override {
        {
            std::lock_guard lock(mutex_);
            ++writes_[account];
        }
        return InMemoryCredentialStore::write(account, secret, error);
    }
    // QHash copies share their data until one changes. Detaching under the lock gives the caller a
    // hash of its own, while the writer's thread may go on counting.
    QHash<QString, int> writes() const {
        std::lock_guard lock(mutex_);
        QHash<QString, int> copy = writes_;
        copy.detach();  // as InMemoryCredentialStore::items()
        return copy;
    }
    // Called once the starting keys are stored, so that later counts show only what the view model
    // wrote.
    void clearWrites() {
        std::lock_guard lock(mutex_);
        writes_.clear();
    }

private:
    mutable std::mutex mutex_;
    QHash<QString, int> writes_;
};

class PreferencesViewModelTest : public test::PreferencesFixture {
protected:
    // The view model goes first, while the store it listens to and writes into is still set up.
    void TearDown() override {
        vm.reset();
        test::PreferencesFixture::TearDown();
    }

    // Builds the view model over what is stored at this moment, so a test seeds the store first.
    // posted is cleared so the seeds do not count. A second call destroys the earlier view model,
    // and references to it dangle.
    PreferencesViewModel& makeViewModel() {
        vm = std::make_unique<PreferencesViewModel>(loginItems);
        posted.clear();
        return *vm;
    }

    // Delivers the queued change notifications (and what their refreshes write in turn).
    static void settle() {
        // One round is not enough: a refresh may itself write, which queues another notification.
        // An assigned word limit of 0, for example, needs a refresh, an echo and the refresh after
        // that.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Ends the edit of every secret field and waits until the keyring answered.
    static void commitSecrets(PreferencesViewModel& m) {
        // Flushing only hands the writes over. The wait then runs the event loop for up to 10
        // seconds until the answers are in, and only afterwards are errors and stored keys worth
        // comparing.
        m.flushCredentialWrites();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.credentialWritesPending(); }, 10000));
    }

    // Used before any endpoint is stored or view model built, so every key of the test goes
    // through the counter. The fixture's own credentials pointer is switched too, so both names
    // mean the same store.
    std::shared_ptr<CountingCredentialStore> useCountingCredentials() {
        auto counting = std::make_shared<CountingCredentialStore>();
        store.setCredentialStore(counting);
        credentials = counting;
        return counting;
    }

    // Declared before vm, which is built with it, and so destroyed after it.
    ChosenLoginItems loginItems;
    std::unique_ptr<PreferencesViewModel> vm;
};

// Unusable stored values are shown as fallbacks but stay in the file: a history limit of 0 reads
// as 50 while the file still holds "0". If construction wrote back what it read, merely opening
// the settings would overwrite them.
TEST_F(PreferencesViewModelTest, ConstructionWritesNothingOverFallbacks) {
    storeRaw("modelName", "no-such-model");
    storeRaw("historyLimit", 0);
    storeRaw("shortDictationMaxWords", -2);
    storeRaw("preferredLanguage", "");
    PreferencesViewModel& m = makeViewModel();
    settle();

    EXPECT_EQ(m.modelChoice(), ModelChoice::LargeV3);
    EXPECT_EQ(m.historyLimit(), 50);
    EXPECT_EQ(m.shortDictationMaxWords(), 3);
    // An empty language is a value of its own and gets no fallback.
    EXPECT_EQ(m.preferredLanguage(), "");
    EXPECT_EQ(m.doubaoBaseURL(), PreferencesStore::defaultDoubaoBaseURL());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(raw("modelName").toString(), "no-such-model");
    EXPECT_EQ(raw("historyLimit").toString(), "0");
}

// Each assignment must announce exactly one key, even when the value is the same as before. Limits
// differ in treatment: a recording limit of -5 is stored as given, while short-dictation limits
// below one are stored as 1.
TEST_F(PreferencesViewModelTest, EveryAssignmentWritesItsKeyOnce) {
    struct Case {
        const char* key;
        std::function<void(PreferencesViewModel&)> assign;
        QString stored;  // what the settings file holds afterwards ("<none>": the key is gone)
    };
    // No endpoint has this id; it is stored all the same, since the setter does not look it up in
    // the list.
    const QUuid endpointID = QUuid::createUuid();
    const Case cases[] = {
        {"translationTargetLanguage", [](auto& m) { m.setTranslationTargetLanguage("de"); }, "de"},
        {"autoSpaceCJKLatin", [](auto& m) { m.setAutoSpaceCJKLatin(false); }, "false"},
        {"historyLimit", [](auto& m) { m.setHistoryLimit(0); }, "0"},
        {"maxRecordingSeconds", [](auto& m) { m.setMaxRecordingSeconds(-5); }, "-5"},
        {"shortDictationMaxWords", [](auto& m) { m.setShortDictationMaxWords(0); }, "1"},
        {"shortDictationMaxCJKCharacters", [](auto& m) { m.setShortDictationMaxCJKCharacters(-4); }, "1"},
        {"preferredLanguage", [](auto& m) { m.setPreferredLanguage(""); }, ""},
        {"dataDirectoryPath", [](auto& m) { m.setDataDirectoryPath(""); }, ""},
        {"modelName", [](auto& m) { m.setModelChoice(ModelChoice::Tiny); }, rawValue(ModelChoice::Tiny)},
        {"asrProvider", [](auto& m) { m.setAsrProvider(Provider::Deepgram); }, "deepgram"},
        {"llmProvider", [](auto& m) { m.setLlmProvider(Provider::OpenAICompat); },
         rawValue(Provider::OpenAICompat)},
        {"localLLMChoice", [](auto& m) { m.setLocalLLMChoice(LocalLLMChoice::Qwen3_8B); },
         rawValue(LocalLLMChoice::Qwen3_8B)},
        {"volcengineMode", [](auto& m) { m.setVolcengineMode(VolcengineMode::Polished); }, "polished"},
        {"deepgramModel", [](auto& m) { m.setDeepgramModel(m.deepgramModel()); }, "nova-2"},  // same value
        {"speechmaticsOperatingPoint", [](auto& m) { m.setSpeechmaticsOperatingPoint(""); }, ""},
        {"hiddenProviders",
         [](auto& m) {
             // Named here as Soniox, then Deepgram, but stored as "deepgram,soniox": the text in
             // the file does not follow the order given.
             m.setHiddenProviders({Provider::Soniox, Provider::Deepgram});
         },
         "deepgram,soniox"},
        {"activeOpenAICompatEndpointID", [&](auto& m) { m.setActiveOpenAICompatEndpointID(endpointID); },
         uuidString(endpointID)},
        {"activeOpenAICompatEndpointID", [](auto& m) { m.setActiveOpenAICompatEndpointID(std::nullopt); },
         "<none>"},
        {"primaryPresetStorageKey",
         [](auto& m) { m.setPrimaryPresetIdentity(PresetIdentity::builtIn(PolishPreset::Shape)); },
         PresetIdentity::builtIn(PolishPreset::Shape).storageKey()},
    };
    PreferencesViewModel& m = makeViewModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        posted.clear();
        c.assign(m);
        // Compared before settle(), so an echo from the refresh is not counted here. The settle()
        // at the end of the round takes care of it before posted is cleared for the next case.
        EXPECT_EQ(posted, QStringList{c.key});
        // An invalid variant means the key is gone, which must not be mixed up with a key that
        // holds an empty text.
        const QVariant now = raw(c.key);
        EXPECT_EQ(now.isValid() ? now.toString() : QStringLiteral("<none>"), c.stored);
        settle();  // the refresh that follows writes what differs from the store, nothing more here
    }
}

// The signal comes with every assignment, not only with a change. Neither call here alters the
// store's choice: the first repeats the current model, and the second names a speech provider the
// store does not take as an LLM.
TEST_F(PreferencesViewModelTest, EveryAssignmentAnnouncesItself) {
    PreferencesViewModel& m = makeViewModel();
    QSignalSpy models(&m, &PreferencesViewModel::deepgramModelChanged);
    QSignalSpy providers(&m, &PreferencesViewModel::llmProviderChanged);
    m.setDeepgramModel(m.deepgramModel());
    m.setLlmProvider(Provider::Deepgram);
    EXPECT_EQ(models.count(), 1);
    EXPECT_EQ(providers.count(), 1);
}

// A provider that cannot do the job is kept in the view model for the moment but never reaches the
// store. The two therefore disagree, Deepgram here and Doubao there, until the next refresh
// settles it in the store's favour.
TEST_F(PreferencesViewModelTest, WrongRoleProviderWritesNothingUntilTheRefreshPutsTheStoredOneBack) {
    store.setLLMProvider(Provider::Doubao);
    store.setASRProvider(Provider::Soniox);
    PreferencesViewModel& m = makeViewModel();

    m.setLlmProvider(Provider::Deepgram);  // speech only
    m.setAsrProvider(Provider::LocalMLX);  // polishing only
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(m.llmProvider(), Provider::Deepgram);

    // The key has nothing to do with providers. The refresh compares its whole set of values
    // whichever key was announced.
    store.setDeepgramModel("nova-3");  // any key brings the refresh
    settle();
    EXPECT_EQ(m.llmProvider(), Provider::Doubao);
    EXPECT_EQ(m.asrProvider(), Provider::Soniox);
}

// The field may show 0 while the store has already turned it into 1. The refresh then finds 0
// against 1, assigns 1, and that assignment writes the key a second time. After that both agree
// and the exchange ends, hence two entries and no more.
TEST_F(PreferencesViewModelTest, ShortDictationLimitBelowOneIsWrittenAsOneWithOneEcho) {
    PreferencesViewModel& m = makeViewModel();
    m.setShortDictationMaxWords(0);
    EXPECT_EQ(m.shortDictationMaxWords(), 0);
    settle();
    EXPECT_EQ(m.shortDictationMaxWords(), 1);
    EXPECT_EQ(posted, (QStringList{"shortDictationMaxWords", "shortDictationMaxWords"}));
}

// Values outside the eight stay as they were read at construction even though the store moved on:
// deepgramModel still says "nova-2" after the store was given "nova-3". The same holds for the
// streaming flag and for credentials.
TEST_F(PreferencesViewModelTest, RefreshTakesOnlyTheEightValuesOthersChange) {
    PreferencesViewModel& m = makeViewModel();
    QList<ModelChoice> modelChanges;
    m.onModelChange = [&](ModelChoice c) { modelChanges.append(c); };
    const QUuid stale = QUuid::createUuid();
    // The view model first has to hold an id, so that clearing it in the store further down is a
    // difference the refresh can take over.
    store.setActiveOpenAICompatEndpointID(stale);
    settle();
    ASSERT_EQ(m.activeOpenAICompatEndpointID(), stale);
    posted.clear();

    // The menu picks a model; elsewhere a key, a flag and a credential change.
    store.setModelChoice(ModelChoice::Small);
    store.setDeepgramModel("nova-3");
    store.setStreamingEnabled(true);
    store.setCredential("sonioxAPIKey", "from-elsewhere");
    store.setActiveOpenAICompatEndpointID(std::nullopt);
    settle();

    EXPECT_EQ(m.modelChoice(), ModelChoice::Small);
    // Called once although the key was announced twice: the echo brings no new model.
    EXPECT_EQ(modelChanges, QList<ModelChoice>{ModelChoice::Small});
    EXPECT_EQ(posted.count("modelName"), 2);  // the menu's write and the view model's echo
    EXPECT_EQ(m.activeOpenAICompatEndpointID(), std::nullopt);
    EXPECT_EQ(m.deepgramModel(), "nova-2");
    EXPECT_FALSE(m.streamingEnabled());
    EXPECT_EQ(m.sonioxAPIKey(), "");

    posted.clear();
    // Everything refreshed already matches, so the only announcement is this write itself. An
    // extra key here would mean that the refresh writes without need.
    store.setSonioxModel("other");  // nothing of the eight differs now
    settle();
    EXPECT_EQ(posted, QStringList{"sonioxModel"});
}

// One scheme for the four lists: the first element with the id is read and written, a missing
// id reads blank and writes nothing, and an edit is one store write.
TEST_F(PreferencesViewModelTest, ListBindingsEditTheFirstElementWithTheirID) {
    // The same id is used twice in each list on purpose, since stored lists may hold duplicates.
    // An edit must change "a" and leave "c" alone.
    const QUuid dup = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    // One row per list: seed fills the store, bind picks a text field of the element, and the last
    // two read that field back from the view model and from the store.
    struct Case {
        const char* key;
        std::function<void()> seed;  // stores [dup "a", other "b", dup "c"]
        std::function<Binding<QString>(PreferencesViewModel&, const QUuid&)> bind;
        std::function<QStringList(PreferencesViewModel&)> published;
        std::function<QStringList()> stored;
    };
    // Collects one member of every element, given as a member pointer, so lists of different types
    // can be compared as plain string lists.
    auto fields = [](const auto& list, auto field) {
        QStringList out;
        for (const auto& e : list) out.append(e.*field);
        return out;
    };
    const Case cases[] = {
        {"snippets",
         [&] {
             store.setSnippets({{dup, "a", "x"}, {other, "b", "y"}, {dup, "c", "z"}});
         },
         [](auto& m, const QUuid& id) { return m.snippetBinding(id, &Snippet::name); },
         [&](auto& m) { return fields(m.snippets(), &Snippet::name); },
         [&] { return fields(store.snippets(), &Snippet::name); }},
        {"customPresets",
         [&] {
             store.setCustomPresets(
                 {{dup, "n", "a", false}, {other, "n", "b", false}, {dup, "n", "c", false}});
         },
         [](auto& m, const QUuid& id) { return m.customPresetBinding(id, &CustomPreset::prompt); },
         [&](auto& m) { return fields(m.customPresets(), &CustomPreset::prompt); },
         [&] { return fields(store.customPresets(), &CustomPreset::prompt); }},
        {"appProfiles",
         [&] {
             store.setAppProfiles({{dup, "app", "App", "a", {}},
                                   {other, "app", "App", "b", {}},
                                   {dup, "app", "App", "c", {}}});
         },
         [](auto& m, const QUuid& id) { return m.appProfileBinding(id, &AppProfile::presetStorageKey); },
         [&](auto& m) { return fields(m.appProfiles(), &AppProfile::presetStorageKey); },
         [&] { return fields(store.appProfiles(), &AppProfile::presetStorageKey); }},
        {"openAICompatEndpoints",
         [&] {
             store.setOpenAICompatEndpoints(
                 {{dup, "e", "", "", "a"}, {other, "e", "", "", "b"}, {dup, "e", "", "", "c"}});
         },
         [](auto& m, const QUuid& id) { return m.endpointBinding(id, &OpenAICompatEndpoint::model); },
         [&](auto& m) { return fields(m.openAICompatEndpoints(), &OpenAICompatEndpoint::model); },
         [&] { return fields(store.openAICompatEndpoints(), &OpenAICompatEndpoint::model); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Wipes what the case before stored. The seed has to come before the view model, which
        // reads its lists when it is built.
        clearDomain();
        c.seed();
        PreferencesViewModel& m = makeViewModel();
        const Binding<QString> first = c.bind(m, dup);
        const Binding<QString> missing = c.bind(m, QUuid::createUuid());
        int redraws = 0;
        QObject context;
        first.follow(&context, [&] { ++redraws; });

        EXPECT_EQ(first.value(), "a");
        EXPECT_EQ(missing.value(), "");
        // Writing to an id that is not in the list must not add an element, nor write the list
        // unchanged.
        missing.write("ignored");
        EXPECT_TRUE(posted.isEmpty());

        first.write("edited");
        EXPECT_EQ(posted, QStringList{c.key});
        // Still one after two writes: the ignored one above caused no redraw.
        EXPECT_EQ(redraws, 1);
        EXPECT_EQ(c.published(m), (QStringList{"edited", "b", "c"}));
        EXPECT_EQ(c.stored(), (QStringList{"edited", "b", "c"}));
        first.write("");  // a cleared field keeps its element
        EXPECT_EQ(c.stored(), (QStringList{"", "b", "c"}));
        settle();
    }
}

// Removes the active endpoint, then an inactive one, then the last, because each has its own rule
// for the active id: move to the first one left, stay, or be cleared. The keys must leave the
// credential store along with their endpoints.
TEST_F(PreferencesViewModelTest, RemovingEndpointsDeletesTheirKeysAndMovesTheActiveID) {
    auto counting = useCountingCredentials();
    const auto a = OpenAICompatEndpoint::make("A", "", "key-a", "m");
    const auto b = OpenAICompatEndpoint::make("B", "", "key-b", "m");
    const auto c = OpenAICompatEndpoint::make("C", "", "key-c", "m");
    ASSERT_TRUE(store.setOpenAICompatEndpoints({a, b, c}));
    store.setActiveOpenAICompatEndpointID(b.id);
    PreferencesViewModel& m = makeViewModel();
    counting->clearWrites();

    m.removeEndpoint(b.id);
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));  // deleted off this thread
    EXPECT_FALSE(counting->items().contains(uuidString(b.id)));
    // Of the remaining a and c the first takes over, so the user still has a working choice.
    EXPECT_EQ(m.activeOpenAICompatEndpointID(), a.id);
    m.removeEndpoint(c.id);  // not the active one
    EXPECT_EQ(m.activeOpenAICompatEndpointID(), a.id);
    m.removeEndpoint(a.id);
    EXPECT_EQ(m.activeOpenAICompatEndpointID(), std::nullopt);
    // The key is removed from the settings and not stored as an empty text.
    EXPECT_FALSE(raw("activeOpenAICompatEndpointID").isValid());
    ASSERT_TRUE(store.finishCredentialWrites(std::chrono::seconds(10)));
    EXPECT_TRUE(counting->items().isEmpty());
    // Each key was written once: to delete it.
    EXPECT_EQ(counting->writes(),
              (QHash<QString, int>{{uuidString(a.id), 1}, {uuidString(b.id), 1}, {uuidString(c.id), 1}}));
}

// The view model holds whole endpoints, keys included, and saves them as a list. An edit to one
// name must therefore not carry along the key of any endpoint whose key was not edited.
TEST_F(PreferencesViewModelTest, EditingOneEndpointNeverWritesAnotherOnesKey) {
    auto counting = useCountingCredentials();
    const auto a = OpenAICompatEndpoint::make("A", "", "key-a", "m");
    const auto b = OpenAICompatEndpoint::make("B", "", "key-b", "m");
    ASSERT_TRUE(store.setOpenAICompatEndpoints({a, b}));
    // The keyring is locked while the window opens: both keys read empty.
    counting->setAvailable(false);
    // Built while nothing can be read, so both keys look empty in m. Empty means "not read" here;
    // if saving took it for "cleared", renaming A would delete "key-a".
    PreferencesViewModel& m = makeViewModel();
    counting->setAvailable(true);
    counting->clearWrites();

    m.endpointBinding(a.id, &OpenAICompatEndpoint::name).write("A renamed");
    m.endpointBinding(b.id, &OpenAICompatEndpoint::apiKey).write("  key-b2 ");
    m.endpointBinding(b.id, &OpenAICompatEndpoint::model).write("m2");
    commitSecrets(m);

    // Three edits but one write, and it belongs to b, whose key was the only one typed.
    EXPECT_EQ(counting->writes(), (QHash<QString, int>{{uuidString(b.id), 1}}));
    EXPECT_EQ(counting->items().value(uuidString(a.id)), "key-a");
    EXPECT_EQ(counting->items().value(uuidString(b.id)), "key-b2");  // trimmed
    EXPECT_EQ(store.openAICompatEndpoints().first().name, "A renamed");
    EXPECT_FALSE(settingsFileText().contains("key-b2"));
}

// A new endpoint must not take over from one that works. It becomes active only if the stored id
// is absent or names no endpoint in the list, as the random id in the third case does.
TEST_F(PreferencesViewModelTest, AddedEndpointBecomesActiveOnlyWhenNoStoredActiveIDResolves) {
    const auto working = OpenAICompatEndpoint::make("Working", "", "key", "m");
    const OpenAICompatPreset preset{"custom", "Custom", "", "model-x"};
    struct Case {
        const char* name;
        std::optional<QUuid> storedActive;
        bool newBecomesActive;
    };
    const Case cases[] = {
        {"resolving active id", working.id, false},
        {"no active id", std::nullopt, true},
        {"stale active id", QUuid::createUuid(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearDomain();
        ASSERT_TRUE(store.setOpenAICompatEndpoints({working}));
        store.setActiveOpenAICompatEndpointID(c.storedActive);
        PreferencesViewModel& m = makeViewModel();

        const QUuid added = m.addEndpoint(preset);
        // In the first case the stored id must come through unchanged, so the expected value is
        // that id itself and not merely "something else than the new one".
        EXPECT_EQ(store.activeOpenAICompatEndpointID(), c.newBecomesActive ? added : c.storedActive);
        const auto listed = store.openAICompatEndpoints();
        ASSERT_EQ(listed.size(), 2);
        // New endpoints go to the end of the list, with name and model from the preset and no key
        // yet.
        EXPECT_EQ(listed.last().name, "Custom");
        EXPECT_EQ(listed.last().model, "model-x");
        EXPECT_EQ(listed.last().apiKey, "");
    }
}

// The three steps share one field and build on each other: "old-key" has to survive two refusals
// before "new-key" replaces it. The error belongs to the field and disappears with the first write
// that succeeds.
TEST_F(PreferencesViewModelTest, RefusedCredentialShowsWhyAtItsField) {
    store.setCredential("deepgramAPIKey", "old-key");
    PreferencesViewModel& m = makeViewModel();
    const Binding<QString> field = m.credentialBinding("deepgramAPIKey");
    QSignalSpy errors(&m, &PreferencesViewModel::credentialWriteErrorChanged);

    struct Step {
        const char* name;
        bool available;
        QString typed;
        QString stored;  // in the credential store afterwards
        bool refused;
    };
    const Step steps[] = {
        {"no Secret Service", false, "new-key", "old-key", true},
        {"line break inside", true, "new\nkey", "old-key", true},
        {"blanks around", true, "  new-key\t", "new-key", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Set for the write alone and turned back on after the commit, so the stored value is
        // compared with the store available in every step.
        credentials->setAvailable(s.available);
        field.write(s.typed);
        commitSecrets(m);
        credentials->setAvailable(true);
        EXPECT_EQ(field.value(), s.typed);  // the field keeps what was typed
        EXPECT_EQ(credentials->items().value("deepgramAPIKey"), s.stored);
        EXPECT_EQ(!field.error().isEmpty(), s.refused) << field.error().toStdString();
    }
    EXPECT_EQ(errors.count(), 3);  // refused, refused for another reason, cleared
    EXPECT_FALSE(settingsFileText().contains("new-key"));

    credentials->setAvailable(false);
    field.write("k");
    commitSecrets(m);
    EXPECT_EQ(field.error(), "The credential store is not available.");

    // An endpoint's key refused the same way.
    credentials->setAvailable(true);
    const QUuid id = m.addEndpoint({"custom", "Custom", "", "m"});
    credentials->setAvailable(false);
    const Binding<QString> key = m.endpointBinding(id, &OpenAICompatEndpoint::apiKey);
    key.write("sk-1");
    commitSecrets(m);
    EXPECT_EQ(key.error(), "The credential store is not available.");
    credentials->setAvailable(true);
    // Trimming comes before the check for line breaks. A break at the end, as pasted text often
    // has, is cut off, while one in the middle, as in "new\nkey", is refused.
    key.write("sk-1\r\n");  // trimmed, so it is fine
    commitSecrets(m);
    EXPECT_EQ(key.error(), "");
    // A control character in the middle is refused at once: the error is there without any commit,
    // and the stored key stays "sk-1".
    key.write(QStringLiteral("sk") + QChar(0x07) + QStringLiteral("1"));
    EXPECT_FALSE(key.error().isEmpty());
    EXPECT_EQ(credentials->items().value(uuidString(id)), "sk-1");
}

// Typing writes once a pause comes; once the keyring said no (a locked one whose prompt was
// dismissed), neither further pauses nor the end of that edit ask again. The next edit does.
TEST_F(PreferencesViewModelTest, ALockedKeyringIsAskedOncePerEdit) {
    auto counting = useCountingCredentials();
    PreferencesViewModel& m = makeViewModel();
    const Binding<QString> field = m.credentialBinding("sonioxAPIKey");
    // Attempts that reached the credential store for this one account, refused ones included.
    const auto asked = [&] { return counting->writes().value("sonioxAPIKey"); };
    counting->setAvailable(false);
    // Written without finish(), so the edit stays open and it is the pause after typing that
    // triggers the first attempt.
    field.write("so");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field.error().isEmpty(); }, 10000));  // the pause wrote
    EXPECT_EQ(asked(), 1);
    const QString refusal = field.error();

    counting->setAvailable(true);  // it would answer now, but this edit was refused once
    field.write("son");
    field.write("soni");
    // Long enough for several pauses; if the refusal did not hold them back, the count would rise
    // to 2.
    QTest::qWait(3 * PreferencesViewModel::kCredentialPause);  // pauses pass: nothing is asked
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(store.credential("sonioxAPIKey"), "soni");  // readers have the typed text meanwhile

    field.finish();  // Return or focus-out
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.credentialWritesPending(); }, 10000));
    // One pause more, in case ending the edit had left a timer running that would still write.
    QTest::qWait(PreferencesViewModel::kCredentialPause);
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(field.error(), refusal);
    EXPECT_EQ(field.value(), "soni");
    EXPECT_FALSE(counting->items().contains("sonioxAPIKey"));
    // Once the edit has ended, readers get the stored state again, here nothing, although the
    // field itself goes on showing "soni" beside its error.
    EXPECT_EQ(store.credential("sonioxAPIKey"), "");  // what is stored, as the field's sentence says

    // A new keystroke is a new edit, and its pause asks.
    field.write("sonix");
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 2 && !m.credentialWritesPending(); }, 10000));
    EXPECT_EQ(counting->items().value("sonioxAPIKey"), "sonix");
    EXPECT_EQ(field.error(), "");

    // A refusal heard only after its edit ended holds back no pause of the next edit.
    counting->setAvailable(false);
    // Edit and end follow directly on each other, so the refusal arrives when no edit is open. It
    // must not be charged to the edit that starts below.
    field.write("sonixx");
    field.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field.error().isEmpty(); }, 10000));
    EXPECT_EQ(asked(), 3);
    counting->setAvailable(true);
    field.write("sonixxx");
    // The count goes from 3 to 4 without finish(), so it was the pause that asked, as in an edit
    // that was never refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 4 && !m.credentialWritesPending(); }, 10000));
    EXPECT_EQ(counting->items().value("sonioxAPIKey"), "sonixxx");
    EXPECT_EQ(field.error(), "");
}

TEST_F(PreferencesViewModelTest, ConnectionTestsShowTestingThenTheirLine) {
    using M = PreferencesViewModel;
    // Lambdas rather than member pointers: in the address-sanitizer build (GCC 12) a table of
    // member pointers here reached only its first entry.
    struct Case {
        // The hook that starts a service's test, the method that runs it and the getter for the
        // line shown. The getter takes a const view model.
        std::function<PreferencesViewModel::ConnectionTest&(M&)> callback;
        std::function<void(M&)> run;
        std::function<std::optional<QString>(const M&)> result;
    };
// Spells out the three lambdas from the three member names, so each row below names its service's
// members once.
#define TV_TEST_CASE(Callback, Run, Result) \
    Case{[](M& m) -> M::ConnectionTest& { return m.Callback; }, [](M& m) { m.Run(); }, \
         [](const M& m) { return m.Result(); }}
    const Case cases[] = {
        TV_TEST_CASE(onTestDoubaoConnection, runDoubaoConnectionTest, doubaoTestResult),
        TV_TEST_CASE(onTestVolcengineASRConnection, runVolcengineASRConnectionTest, volcengineASRTestResult),
        TV_TEST_CASE(onTestDashScopeASRConnection, runDashScopeASRConnectionTest, dashscopeASRTestResult),
        TV_TEST_CASE(onTestDeepgramASRConnection, runDeepgramASRConnectionTest, deepgramASRTestResult),
        TV_TEST_CASE(onTestSonioxASRConnection, runSonioxASRConnectionTest, sonioxASRTestResult),
        TV_TEST_CASE(onTestTencentASRConnection, runTencentASRConnectionTest, tencentASRTestResult),
        TV_TEST_CASE(onTestAssemblyAIASRConnection, runAssemblyAIASRConnectionTest, assemblyAIASRTestResult),
        TV_TEST_CASE(onTestIflytekASRConnection, runIflytekASRConnectionTest, iflytekASRTestResult),
        TV_TEST_CASE(onTestSpeechmaticsASRConnection, runSpeechmaticsASRConnectionTest, speechmaticsASRTestResult),
    };
#undef TV_TEST_CASE
    PreferencesViewModel& m = makeViewModel();
    for (const Case& c : cases) {
        c.run(m);  // no test plugged in: nothing happens
        EXPECT_EQ(c.result(m), std::nullopt);
    }
    // All hooks put their completion into this one list. What leads an answer to the right line is
    // therefore the completion itself, not the hook it came through.
    QList<PreferencesViewModel::Completion> pending;
    for (const Case& c : cases)
        c.callback(m) = [&](PreferencesViewModel::Completion done) { pending.append(done); };
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].run(m);
        // The "testing" line must stand as soon as the run starts, before any answer. The
        // completion just appended is then taken out and answered with the row's own number, which
        // the second loop looks for.
        EXPECT_EQ(cases[i].result(m), PreferencesViewModel::kTesting);
        pending.takeLast()(QStringLiteral("line %1").arg(i));
    }
    // Each line landed in its own service's result, none in another's.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].result(m), QStringLiteral("line %1").arg(i));
    EXPECT_TRUE(posted.isEmpty());
}

// Keeps the completions of three requests beyond the life of the view model and calls them
// afterwards. No expectation follows, because the failure would be a crash or a sanitizer report
// from touching a destroyed object.
TEST_F(PreferencesViewModelTest, ResultArrivingAfterTheViewModelIsGoneDoesNothing) {
    PreferencesViewModel& m = makeViewModel();
    PreferencesViewModel::Completion deepgram;
    PreferencesViewModel::Completion endpoint;
    std::function<void(const StatsSnapshot&)> stats;
    m.onTestDeepgramASRConnection = [&](PreferencesViewModel::Completion done) { deepgram = done; };
    m.onTestOpenAICompatEndpoint = [&](const OpenAICompatEndpoint& e, PreferencesViewModel::Completion done) {
        // The key was typed as " sk " and has not been committed yet; the test gets it trimmed all
        // the same.
        EXPECT_EQ(e.apiKey, "sk");  // tested as it would be stored
        endpoint = done;
    };
    m.onLoadStats = [&](std::function<void(const StatsSnapshot&)> done) { stats = done; };
    const QUuid id = m.addEndpoint({"custom", "Custom", "", "m"});
    m.endpointBinding(id, &OpenAICompatEndpoint::apiKey).write(" sk ");

    m.runEndpointTest(QUuid::createUuid());  // not listed: nothing
    EXPECT_TRUE(m.endpointTestResults().isEmpty());
    m.runDeepgramASRConnectionTest();
    m.runEndpointTest(id);
    m.loadStats();
    EXPECT_EQ(m.endpointTestResults().value(id), PreferencesViewModel::kTesting);
    // Makes sure all three hooks were called; otherwise the calls after the reset would throw on
    // an empty function.
    ASSERT_TRUE(deepgram && endpoint && stats);

    // From here on m refers to a destroyed object and must not be used.
    vm.reset();  // the window and its model are gone before the services answer
    deepgram("Connected in 120ms");
    endpoint("Failed: timeout");
    stats(StatsSnapshot{});
}

// The window went away: the owner tears its tests down, their "Testing..." lines go, an answer
// already shown stays, and nothing that answers later is written. The next test runs as usual.
TEST_F(PreferencesViewModelTest, CancelledTestsClearTheirLinesAndDropLateAnswers) {
    PreferencesViewModel& m = makeViewModel();
    int cancelled = 0;
    m.onCancelConnectionTests = [&] { ++cancelled; };
    // Lists, since the Deepgram test runs twice and each run hands over its own completion.
    QList<PreferencesViewModel::Completion> deepgram, soniox;
    PreferencesViewModel::Completion endpoint;
    m.onTestDeepgramASRConnection = [&](PreferencesViewModel::Completion done) { deepgram.append(done); };
    m.onTestSonioxASRConnection = [&](PreferencesViewModel::Completion done) { soniox.append(done); };
    m.onTestOpenAICompatEndpoint = [&](const OpenAICompatEndpoint&, PreferencesViewModel::Completion done) {
        endpoint = done;
    };
    const QUuid id = m.addEndpoint({"custom", "Custom", "", "m"});
    m.runDeepgramASRConnectionTest();
    m.runSonioxASRConnectionTest();
    m.runEndpointTest(id);
    // Answered before the cancel, so this line is a result and no longer a "testing" line, which
    // is why it survives.
    soniox.takeFirst()("OK · 80ms · handshake succeeded.");

    m.cancelConnectionTests();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(m.deepgramASRTestResult(), std::nullopt);
    EXPECT_FALSE(m.endpointTestResults().contains(id));
    EXPECT_EQ(m.sonioxASRTestResult(), "OK · 80ms · handshake succeeded.");
    // The hook's owner may still deliver the answer of a cancelled run. The line must stay empty,
    // as the user has moved on.
    deepgram.takeFirst()("Failed: timed out after 15 s");
    endpoint("OK · 1.0s · text");
    EXPECT_EQ(m.deepgramASRTestResult(), std::nullopt);
    EXPECT_FALSE(m.endpointTestResults().contains(id));

    // Cancelling drops the answers of the runs open at that time and not those of later ones, so
    // this completion is accepted although the one before it was ignored.
    m.runDeepgramASRConnectionTest();
    deepgram.takeFirst()("OK · 90ms · handshake succeeded.");
    EXPECT_EQ(m.deepgramASRTestResult(), "OK · 90ms · handshake succeeded.");

    // Destroying the view model cancels once more, which calls the hook above. It is done here and
    // not left to TearDown, because the hook counts into a local variable that is gone by then.
    vm.reset();
    EXPECT_EQ(cancelled, 2);
}

// The banner always names the latest refusal, whichever side caused it: first the view model's own
// write, then one made directly on the store. The next successful write empties it.
TEST_F(PreferencesViewModelTest, SettingsFileRefusalReachesTheBannerUntilAWriteSucceeds) {
    store.setDeepgramModel("nova-2");  // the folder and the file exist
    PreferencesViewModel& m = makeViewModel();
    QSignalSpy banner(&m, &PreferencesViewModel::settingsWriteErrorChanged);
    QString refused;
    {
        // The folder cannot be written while this object lives; the closing brace makes it
        // writable again for the write that has to succeed.
        test::UnwritableSettingsFolder full;
        ASSERT_TRUE(full.blocked());
        m.setDeepgramModel("nova-3");
        // Copied now, because the second refusal replaces the text.
        refused = m.settingsWriteError();
        store.setModelChoice(ModelChoice::Base);  // written elsewhere (the menu), refused too
    }
    EXPECT_TRUE(refused.contains("deepgramModel")) << refused.toStdString();
    EXPECT_TRUE(m.settingsWriteError().contains("modelName")) << m.settingsWriteError().toStdString();
    // The same value as in the refused attempt. It is written anyway, as assignments do not
    // compare with the old value first, and so it can clear the banner.
    m.setDeepgramModel("nova-3");
    EXPECT_EQ(m.settingsWriteError(), "");
    // Three changes: the refusal for deepgramModel, the one for modelName, and the clearing.
    EXPECT_EQ(banner.count(), 3);
    settle();
}

// The desktop is asked before the setting is stored. When it refuses, the key stays absent from
// the file, so the settings never claim a login item that does not exist.
TEST_F(PreferencesViewModelTest, LaunchAtLoginRefusalShowsTheDesktopsReason) {
    PreferencesViewModel& m = makeViewModel();
    const Binding<bool> toggle = m.launchAtLoginBinding();
    loginItems.refusal = "autostart folder is read-only";

    toggle.write(true);
    EXPECT_TRUE(toggle.error().contains("autostart folder is read-only")) << toggle.error().toStdString();
    EXPECT_FALSE(raw("launchAtLogin").isValid());

    loginItems.refusal.clear();
    toggle.write(true);
    EXPECT_EQ(toggle.error(), "");
    EXPECT_TRUE(loginItems.enabled);
    // One entry for two attempts: the refused one announced nothing.
    EXPECT_EQ(posted, QStringList{"launchAtLogin"});
    settle();
}

// Shape and the custom style share key 40 with Control, Edit has the same key with Command, and
// the custom style is switched off. The plain query lists it nevertheless; the active one leaves
// it out.
TEST_F(PreferencesViewModelTest, SharedHotKeysLeaveOutDisabledBindingsAndDisabledStyles) {
    const HotKeyBinding chord = HotKeyBinding::custom(40, ModifierFlags::Control);
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);
    const PresetIdentity edit = PresetIdentity::builtIn(PolishPreset::Edit);
    const CustomPreset mine = CustomPreset::make("Mine", "p", false);
    store.setCustomPresets({mine});
    const PresetIdentity custom = PresetIdentity::custom(mine.id);
    PreferencesViewModel& m = makeViewModel();
    m.updatePresetConfig(shape, chord);
    m.updatePresetConfig(edit, HotKeyBinding::custom(40, ModifierFlags::Command));
    m.updatePresetConfig(custom, chord, std::nullopt, std::nullopt, false);
    m.updatePresetConfig(PresetIdentity::builtIn(PolishPreset::Verbatim),
                         HotKeyBinding::custom(kSpaceKeyCode, ModifierFlags::Control));

    // The second argument is the style being asked about and is left out of its own answer.
    EXPECT_EQ(m.identitiesWithSameHotKey(chord, shape), QList<PresetIdentity>{custom});
    EXPECT_TRUE(m.activeIdentitiesWithSameHotKey(chord, shape).isEmpty());
    // The chord passed in decides, not the one stored for Edit, so a chord can be checked before
    // it is assigned.
    EXPECT_EQ(m.identitiesWithSameHotKey(chord, edit), (QList<PresetIdentity>{shape, custom}));
    // Several styles have no hot key at all: that is no conflict.
    EXPECT_TRUE(m.identitiesWithSameHotKey(HotKeyBinding(), shape).isEmpty());
    // A preset never equals a chord, even one of the same key and modifier.
    EXPECT_TRUE(
        m.identitiesWithSameHotKey(HotKeyBinding::preset(HotKeyPreset::ControlSpace), shape).isEmpty());
}

// Every field has a store key of its own, written in a fixed order, but the view model's record
// changes once. Listeners thus see the five values together and not a half-updated style.
TEST_F(PreferencesViewModelTest, StyleUpdateWritesTheStoreFieldByFieldThenTheRecordOnce) {
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);
    PreferencesViewModel& m = makeViewModel();
    QSignalSpy records(&m, &PreferencesViewModel::presetConfigsChanged);
    const HotKeyBinding key = HotKeyBinding::preset(HotKeyPreset::RightOption);

    m.updatePresetConfig(shape, key, HotKeyTriggerStyle::Hold, QStringLiteral("be brief"), false, false);

    EXPECT_EQ(posted, (QStringList{PreferencesStore::presetKey(shape, "_hotKey"),
                                   PreferencesStore::presetKey(shape, "_triggerStyle"),
                                   PreferencesStore::presetKey(shape, "_promptOverride"),
                                   PreferencesStore::presetKey(shape, "_enabled"),
                                   PreferencesStore::presetKey(shape, "_shortDictationBypassEnabled")}));
    EXPECT_EQ(records.count(), 1);
    EXPECT_EQ(m.presetConfigs().value(shape),
              (PresetConfig{key, HotKeyTriggerStyle::Hold, QStringLiteral("be brief"), false, false}));
    EXPECT_EQ(store.promptOverride(shape), "be brief");

    // Removing a custom style drops its record and leaves its per-style keys in the store.
    const QUuid id = CustomPreset::make("Mine", "p", false).id;
    store.upsertCustomPreset({id, "Mine", "p", false});
    m.updatePresetConfig(PresetIdentity::custom(id), std::nullopt, std::nullopt, std::nullopt, false);
    m.removeCustomPreset(id);
    EXPECT_FALSE(m.presetConfigs().contains(PresetIdentity::custom(id)));
    EXPECT_TRUE(store.customPresets().isEmpty());
    // Still reads as disabled because the flag stored for this id outlived the style.
    EXPECT_FALSE(store.isPresetEnabled(PresetIdentity::custom(id)));
}

// The device manager as the menu reads it.
class ListedMicrophones : public MicrophoneChoices {
public:
    void refresh() override { ++refreshes; }
    std::vector<AudioInputInfo> devices() const override { return listed; }
    QString selectedDeviceName() const override { return {}; }
    std::optional<QString> selectedUID() const override { return selected; }
    // Counted apart from the value, since a test also assigns selected directly to play a choice
    // made in the menu. Only calls from the view model raise the count.
    void setSelectedUID(const std::optional<QString>& uid) override {
        ++sets;
        selected = uid;
    }

    int refreshes = 0;
    int sets = 0;
    std::vector<AudioInputInfo> listed;
    std::optional<QString> selected;
};

// The device manager owns the choice. A refresh copies from it, and writing back would overwrite a
// device the user has just picked in the menu.
TEST_F(PreferencesViewModelTest, MicrophoneRefreshFollowsTheDeviceManager) {
    PreferencesViewModel& m = makeViewModel();
    ListedMicrophones mics;
    mics.listed = {{"usb-1", "USB Mic", false}};
    mics.selected = "usb-1";
    m.setMicrophones(&mics);

    // Shown over a cached device that differs (the menu picked another meanwhile): the model
    // takes the device manager's choice in and writes nothing back.
    for (const char* picked : {"usb-1", "usb-2"}) {
        mics.selected = QString::fromLatin1(picked);
        posted.clear();
        m.refreshMicrophones();
        EXPECT_EQ(m.selectedMicrophoneUID(), picked);
        // Still zero in the second round, where "usb-2" differs from the "usb-1" the view model
        // held.
        EXPECT_EQ(mics.sets, 0);
        EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();
    }
    EXPECT_EQ(mics.refreshes, 2);
    EXPECT_EQ(m.availableMicrophones(), mics.listed);
    m.setSelectedMicrophoneUID(std::nullopt);  // the picker's "System Default"
    EXPECT_EQ(mics.selected, std::nullopt);
    EXPECT_EQ(mics.sets, 1);

    // Detaches the list, which is a local of this test, before it goes; the view model lives on
    // until TearDown. Without a device manager a refresh leaves no devices and no selection, even
    // if one was assigned just before.
    m.setMicrophones(nullptr);
    m.setSelectedMicrophoneUID("usb-1");
    m.refreshMicrophones();
    EXPECT_TRUE(m.availableMicrophones().empty());
    EXPECT_EQ(m.selectedMicrophoneUID(), std::nullopt);
}

TEST_F(PreferencesViewModelTest, AddedSnippetsAndProfilesAreStoredAndRemovedByID) {
    PreferencesViewModel& m = makeViewModel();
    const QUuid snippet = m.addSnippet("sig", "Regards");
    const QUuid profile = m.addAppProfile("org.gnome.gedit", "Text Editor", "shape");
    // The binding finds the profile by its id and writes the whole list to the store, where the
    // expectation below reads it.
    m.appProfileLLMSelectionBinding(profile).write(LLMSelection::fixed(Provider::Doubao));
    EXPECT_EQ(store.snippets(), m.snippets());
    ASSERT_EQ(store.appProfiles().size(), 1);
    EXPECT_EQ(store.appProfiles().first().llmSelection, LLMSelection::fixed(Provider::Doubao));

    m.removeSnippet(snippet);
    m.removeAppProfile(profile);
    EXPECT_TRUE(store.snippets().isEmpty());
    EXPECT_TRUE(m.appProfiles().isEmpty());
    // Bindings asked for after the removal do not fail: a text reads blank and an LLM choice reads
    // as none.
    EXPECT_EQ(m.snippetBinding(snippet, &Snippet::body).value(), "");
    EXPECT_EQ(m.appProfileLLMSelectionBinding(profile).value(), std::nullopt);
}

}  // namespace
}  // namespace tv
