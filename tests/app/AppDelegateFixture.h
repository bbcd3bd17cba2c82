/*
 * Builds the application on fakes and gives tests the means to work it. SetUp writes known
 * preferences and scripts a microphone and one model load; a test adjusts the fields, calls
 * launch(), and then uses tap(), dictate() and pressEsc(). services() hands over pointers to the
 * fields or small forwarding objects, so what the application stores ends up where the test can
 * read it. The application must therefore be destroyed before those fields. The waiting helpers
 * run the Qt event loop, which the application's queued work depends on.
 */
#pragma once

#include "app/AppDelegate.h"
#include "app/AudioRecorder.h"
#include "config/PreferencesStore.h"
#include "shell/HotKeyBinding.h"
#include "shell/HudController.h"

#include "config/PreferencesFixture.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAppServices.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeHotKeyBackend.h"
#include "support/FakeInsertion.h"
#include "support/FakeWhisper.h"
#include "support/LogCapture.h"

#include <QTest>

#include <functional>
#include <memory>

namespace tv::test {

// The application object on fakes: hot keys pressed by hand, a tone on the microphone, a
// scripted Whisper engine, an in-memory clipboard and key strokes that record what a target would
// have received, and in-memory dictionary files, history and index.
class AppDelegateFixture : public PreferencesFixture {
public:
    static PresetIdentity style(PolishPreset p) { return PresetIdentity::builtIn(p); }
    static HotKeyBinding chord(HotKeyPreset p) { return HotKeyBinding::preset(p); }

    void SetUp() override {
        PreferencesFixture::SetUp();
        PreferencesStore& s = PreferencesStore::shared();
        // Keeps the onboarding window out of the way; a test of the first run sets it back before
        // launch().
        s.setOnboardingCompleted(true);
        s.setModelName(QStringLiteral("openai_whisper-tiny"));
        s.setPlaySoundOnStart(false);
        s.setPlaySoundOnStop(false);
        // Tests read the metadata records, so writing them has to be switched on.
        s.setWriteTranscriptMetadata(true);
        // Two styles get chords and the translating one gets none, which leaves Command+Space free
        // for tests to bind.
        bind(PolishPreset::Verbatim, HotKeyPreset::ControlSpace);
        bind(PolishPreset::Minimal, HotKeyPreset::OptionSpace);
        bind(PolishPreset::MinimalTranslate, HotKeyPreset::Disabled);

        FakeAudioCapture::Input mic;
        mic.info = {QStringLiteral("mic"), QStringLiteral("Test Mic"), true};
        mic.format = {16000, 1, SampleFormat::Float32};
        mic.buffers = {makeTone(mic.format, 440.0, 0.2, 320)};
        // The one buffer repeats, so a recording of any length keeps receiving sound, one buffer
        // per 10 ms.
        mic.loop = true;
        mic.pace = std::chrono::milliseconds(10);
        capture->setInputs({mic});
        // What a transcription returns unless a test replaces it. Resetting the optional makes the
        // transcription fail.
        engine->results = std::vector<WhisperResult>{{QStringLiteral("hello world"), QStringLiteral("en"), {}}};
        runtime->queueLoad({engine});
        // Reads the clipboard at the moment of the stroke, as a target application would, so a
        // clipboard changed too early or restored too soon shows up in pasted. An absent string
        // counts as an empty one.
        keys.onPost = [this](KeyStroke stroke) {
            if (stroke == KeyStroke::Paste) pasted.append(pasteboard.string().value_or(QString()));
        };
        pasteboard.externalWrite(QStringLiteral("user clipboard"));
    }

    void TearDown() override {
        // The application holds plain pointers into this fixture and goes first, before the
        // preferences are torn down.
        app.reset();
        PreferencesFixture::TearDown();
    }

    // Usable before launch() or afterwards. On a running application the new chord takes effect
    // one event-loop turn later.
    void bind(PolishPreset p, HotKeyPreset key) {
        PreferencesStore::shared().setHotKeyText(chord(key).rawString(), style(p));
    }

    // Called by launch(). Fields a test replaces, such as runtime, must be replaced before that,
    // while the lambdas read theirs when they are called.
    AppServices services() {
        AppServices s;
        s.hotKeys = hotKeys;
        s.audioCapture = capture;
        s.whisperRuntime = runtime;
        s.workspace = &workspace;
        s.accessibility = &accessibility;
        s.insertion = {&pasteboard, &keys, nullptr, &outcome, &frontmost};
        s.desktop = &desktop;
        s.makeVocabulary = [this] { return vocabulary; };
        s.makeWordReplacements = [this] { return replacements; };
        s.makeSmartCorrections = [this] { return corrections; };
        // The application wants to own its history, so it gets a forwarder it may destroy while
        // the entries stay in the fixture. Metadata, index and learner are handled the same way.
        s.makeHistory = [this] { return std::unique_ptr<HistoryService>(new ForwardingHistory(history)); };
        s.makeMetadataStore = [this](const QString&) {
            return std::unique_ptr<MetadataService>(new ForwardingMetadata(metadata));
        };
        // Counts the indexes and remembers the newest one's address, so a test can tell a new
        // index from the one it replaced.
        s.makeSearchIndex = [this] {
            ++indexesMade;
            auto made = std::make_unique<ForwardingIndex>(index);
            lastIndexMade = made.get();
            return std::unique_ptr<SearchIndexService>(std::move(made));
        };
        s.refreshSearchWindow = [this](SearchIndexService& i) { searchWindowIndexes.append(&i); };
        s.makeShadowLearner = [this] { return std::unique_ptr<LearnerService>(new ForwardingLearner(learner)); };
        s.makeCloudBackend = [this](Provider p, VolcengineMode m, std::shared_ptr<VocabularySource> v) {
            // A real backend takes precedence. Otherwise nextBackend is given out, and while that
            // is null the application sees a build without the service.
            if (makeRealBackend) return makeRealBackend(p, m, std::move(v));
            std::shared_ptr<CloudASRBackend> b = nextBackend;
            // Keeps a second reference to what was handed out. A test that watches the backend's
            // destruction has to clear this list too.
            if (nextBackend) backends.append(nextBackend);
            return b;
        };
        s.confirmClearAll = [this] { return confirmAnswer; };
        return s;
    }

    // Starts the application and waits for the on-device model.
    void launch(bool waitReady = true) {
        // Gathers the services at this point, so later changes to copied pointers do not reach the
        // application.
        app = std::make_unique<AppDelegate>(services());
        app->applicationDidFinishLaunching();
        if (waitReady) {
            // A failed ASSERT leaves this helper, not the calling test. The same holds in
            // dictate().
            ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
        }
    }

    void tap(HotKeyPreset key) {
        // The preset must have a chord, because the optional is dereferenced directly. Press and
        // release together form one tap, which starts a dictation or stops the running one.
        const HotKeyChord x = *chord(key).chordKeyAndModifiers();
        hotKeys->pressChord(x);
        hotKeys->releaseChord(x);
    }
    void pressEsc() {
        hotKeys->pressChord({53, 0});  // Esc
        // Runs the event loop briefly, so work queued by the key press is done before the caller
        // looks.
        QTest::qWait(1);
    }

    // Records a little of the tone, then stops.
    void dictate(HotKeyPreset key) {
        tap(key);
        ASSERT_TRUE(app->isRecording());
        QTest::qWait(80);
        tap(key);
    }

    bool waitForCycleEnd(int ms = 5000) {
        // Both conditions are needed, since snippets are pasted without a dictation cycle. It is
        // true at once if nothing was started.
        return QTest::qWaitFor([this] { return !app->currentCycle() && app->injector()->isIdle(); }, ms);
    }

    // Valid after launch(), as is hudVisible(): both dereference the application.
    MenuBarController& menu() { return *app->menuBarController(); }
    bool hudVisible() { return app->hudController()->window().isVisible(); }

    // Owned by the fixture so that tests can read them after the application let go of its copy.
    struct ForwardingHistory final : HistoryService {
        explicit ForwardingHistory(FakeHistory& h) : h(h) {}
        QList<HistoryEntry> entries() const override { return h.entries(); }
        std::optional<QString> append(const HistoryEntry& e) override { return h.append(e); }
        std::optional<QString> clear() override { return h.clear(); }
        void reload() override { h.reload(); }
        FakeHistory& h;
    };
    struct ForwardingMetadata final : MetadataService {
        explicit ForwardingMetadata(FakeMetadataStore& m) : m(m) {}
        std::optional<QString> save(const TranscriptMetadataRecord& r) override { return m.save(r); }
        FakeMetadataStore& m;
    };
    // Each instance has its own address while all of them write to the same fake, so identity and
    // content can be checked separately.
    struct ForwardingIndex final : SearchIndexService {
        explicit ForwardingIndex(FakeSearchIndex& i) : i(i) {}
        bool upsert(const TranscriptMetadataRecord& r) override { return i.upsert(r); }
        void refreshFromDisk(MetadataService& s, std::function<void()> done) override {
            i.refreshFromDisk(s, std::move(done));
        }
        void close() override { i.close(); }
        FakeSearchIndex& i;
    };
    struct ForwardingLearner final : LearnerService {
        explicit ForwardingLearner(FakeLearner& l) : l(l) {}
        void record(const QString& r, const QString& p) override { l.record(r, p); }
        void reload() override { l.reload(); }
        FakeLearner& l;
    };

    std::shared_ptr<FakeHotKeyBackend> hotKeys = std::make_shared<FakeHotKeyBackend>();
    std::shared_ptr<FakeAudioCapture> capture = std::make_shared<FakeAudioCapture>();
    std::shared_ptr<FakeWhisperRuntime> runtime = std::make_shared<FakeWhisperRuntime>();
    std::shared_ptr<FakeWhisperEngine> engine = std::make_shared<FakeWhisperEngine>();
    FakeWorkspace workspace;
    FakeAccessibility accessibility;
    FakePasteboard pasteboard;
    FakeKeySynthesizer keys;
    FakeOutcomeDetector outcome;
    FakeFrontmost frontmost;
    FakeDesktop desktop;
    std::shared_ptr<FakeVocabulary> vocabulary = std::make_shared<FakeVocabulary>();
    std::shared_ptr<FakeWordReplacements> replacements = std::make_shared<FakeWordReplacements>();
    std::shared_ptr<FakeSmartCorrections> corrections = std::make_shared<FakeSmartCorrections>();
    FakeHistory history;
    FakeMetadataStore metadata;
    FakeSearchIndex index;
    FakeLearner learner;
    int indexesMade = 0;
    // Meant for comparing addresses; the application owns the object and may have destroyed it.
    SearchIndexService* lastIndexMade = nullptr;
    // What the search window was handed, in turn.
    QList<SearchIndexService*> searchWindowIndexes;
    // The answer to the question asked before all data is cleared.
    bool confirmAnswer = true;
    // Null until a test sets it. The same object serves all later dictations.
    std::shared_ptr<ScriptedCloudBackend> nextBackend;
    // When set, dictations get its backends (real ones, against loopback peers) instead.
    std::function<std::shared_ptr<CloudASRBackend>(Provider, VolcengineMode, std::shared_ptr<VocabularySource>)>
        makeRealBackend;
    QList<std::shared_ptr<ScriptedCloudBackend>> backends;
    ScriptedPolishers polishers;
    QStringList pasted;
    LogCapture log;
    // Declared last and so destroyed first, ahead of the fakes it points to.
    std::unique_ptr<AppDelegate> app;
};

}  // namespace tv::test
