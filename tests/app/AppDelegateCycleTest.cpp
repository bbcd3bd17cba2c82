/*
 * Runs the application object through dictations on fakes and checks what the user is left with:
 * pasted text, clipboard, menu, HUD, Esc key, history, metadata and log. A test scripts the
 * fixture's fakes, calls launch(), presses hot keys and then spins the Qt event loop until the
 * cycle has ended. Scripting mostly comes before launch(), because that is when the application
 * receives its services and starts loading the model. One table-driven test covers the failing
 * steps; the others take the cycle apart at a chosen moment by holding a model load, a connection,
 * a polish or a paste.
 */
#include "app/AppDelegateFixture.h"

#include "config/DataLocation.h"
#include "shell/HotKeyManager.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using Status = AppStatus;

// Adds nothing to the fixture but a suite name, and is the type the failure table's arrange
// functions work on.
class AppDelegateCycle : public AppDelegateFixture {};

TEST_F(AppDelegateCycle, VerbatimDictationIsPastedRecordedAndLeavesTheAppReady) {
    // The scripted engine hears "hello world", so this rule makes "hello World" of it.
    replacements->list = {{QStringLiteral("world"), QStringLiteral("World")}};
    // The history and metadata writes wait for the disk: the paste's key stroke goes out first.
    qsizetype recordedAtPaste = -1;
    // The capture copies the fixture's handler before the assignment replaces it. It must still be
    // called, or pasted stays empty. The lambda sums both record lists at the moment of the paste
    // stroke.
    keys.onPost = [this, &recordedAtPaste, previous = keys.onPost](KeyStroke stroke) {
        if (stroke == KeyStroke::Paste) recordedAtPaste = history.list.size() + metadata.saved.size();
        previous(stroke);
    };
    launch();
    EXPECT_EQ(menu().statusDetail(), QStringLiteral("Ready \u2014 Tiny"));

    tap(HotKeyPreset::ControlSpace);
    // No event loop runs between the tap and these checks, so recording, menu, HUD and Esc grab
    // must all be in place when the press returns.
    EXPECT_TRUE(app->isRecording());
    EXPECT_EQ(menu().status(), Status::Recording);
    EXPECT_TRUE(hudVisible());
    EXPECT_TRUE(app->escGrabbed());
    // The microphone is paced at 10 ms, so this leaves room for several buffers.
    QTest::qWait(80);
    tap(HotKeyPreset::ControlSpace);
    EXPECT_EQ(menu().status(), Status::Transcribing);
    ASSERT_TRUE(waitForCycleEnd());

    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello World")});
    // Zero says two things: a paste stroke was seen, since the start value is -1, and neither
    // record had been written by then.
    EXPECT_EQ(recordedAtPaste, 0);
    // The paste travels over the clipboard, so the user's own text has to be put back afterwards.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("user clipboard"));
    ASSERT_EQ(history.list.size(), 1);
    EXPECT_EQ(history.list[0].text, QStringLiteral("hello World"));
    ASSERT_TRUE(history.list[0].audioFilename);
    EXPECT_TRUE(QFile::exists(DataLocation::rootDirectory() + "/audio/" + *history.list[0].audioFilename));
    ASSERT_EQ(metadata.saved.size(), 1);
    // Metadata keeps the engine's text from before the replacements, while the history entry above
    // holds the text that was pasted.
    EXPECT_EQ(metadata.saved[0].rawText, QStringLiteral("hello world"));
    EXPECT_EQ(metadata.saved[0].polisherKind, QStringLiteral("none"));
    EXPECT_EQ(metadata.saved[0].modelName, QStringLiteral("Local Whisper \u00B7 Tiny"));
    EXPECT_EQ(index.upserted.size(), 1);
    // A verbatim style goes from the replacements straight to the paste, without a polisher.
    EXPECT_TRUE(polishers.calls.isEmpty());
    EXPECT_EQ(menu().status(), Status::Ready);
    EXPECT_FALSE(app->escGrabbed());
    // The HUD may outlast the cycle for a moment, hence the wait instead of a direct check.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !hudVisible(); }, 2000));
    // Neither the transcript nor the pasted text reaches the log.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("hello")) << line.toStdString();
}

// The learner gets what the LLM was given and its answer, both after the word replacements, so a
// rule of the user's ("hello" => "hi") is never learned back; an Edit instruction teaches nothing.
TEST_F(AppDelegateCycle, LLMStylePolishesFeedsTheLearnerAndPastesTheAnswer) {
    bind(PolishPreset::Edit, HotKeyPreset::CommandSpace);
    vocabulary->entries = {QStringLiteral("Talvaron")};
    corrections->hints = {{QStringLiteral("tall veron"), QStringLiteral("Talvaron"), false}};
    // The rule acts twice. "hello world" becomes "hi world" on the way to the LLM, and the answer
    // "hello, hi world." becomes "hi, hi world." on the way back.
    replacements->list = {{QStringLiteral("hello"), QStringLiteral("hi")}};
    polishers.answers.push_back(PolishOutcome::success(QStringLiteral("hello, hi world.")));
    launch();
    dictate(HotKeyPreset::OptionSpace);
    ASSERT_TRUE(waitForCycleEnd());

    ASSERT_EQ(polishers.calls.size(), 1);
    EXPECT_EQ(polishers.calls[0].text, QStringLiteral("hi world"));  // replaced before the LLM
    const PolishContext& context = polishers.calls[0].context;
    EXPECT_EQ(context.vocabularyTerms, QStringList{QStringLiteral("Talvaron")});
    EXPECT_EQ(context.aliasHints.size(), 1);
    EXPECT_EQ(context.replacementHints.size(), 1);
    EXPECT_EQ(context.language, QStringLiteral("en"));
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hi, hi world.")});  // and after it
    // The pair holds the LLM's input and its answer, so the raw "hello world" must not show up in
    // it.
    ASSERT_EQ(learner.recorded.size(), 1);
    EXPECT_EQ(learner.recorded[0].first, QStringLiteral("hi world"));
    EXPECT_EQ(learner.recorded[0].second, QStringLiteral("hi, hi world."));
    EXPECT_EQ(metadata.saved[0].polisherKind, displayName(Provider::LocalMLX) + QStringLiteral(" \u00B7 Qwen 3 4B"));

    // The second dictation uses the Edit style. It is polished and pasted like the first, yet the
    // learner's count stays at one.
    polishers.answers.push_back(PolishOutcome::success(QStringLiteral("hi there, world.")));
    dictate(HotKeyPreset::CommandSpace);
    ASSERT_TRUE(waitForCycleEnd());
    ASSERT_EQ(polishers.calls.size(), 2);
    EXPECT_EQ(pasted.size(), 2);
    EXPECT_EQ(learner.recorded.size(), 1);
}

// Each step that can fail, with what the user must find afterwards.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // Runs after SetUp and before launch(), so it can still change preferences, hot keys and the
    // scripted fakes.
    std::function<void(AppDelegateCycle&)> arrange;
    // Compared as a prefix. "Recording failed: " therefore accepts whatever reason the recorder
    // appends.
    QString message;   // the menu's error line
    // Turns on the check for the press line in the log; where it is false, the log is not
    // examined.
    bool recorded;     // a cycle started (and reached the HUD)
    QString clipboard;  // what the user's clipboard holds afterwards
};

// Joins the fixture with the table row, which the test reads through GetParam().
class FailurePoints : public AppDelegateCycle, public ::testing::WithParamInterface<FailureCase> {};

// Selects the provider and stores no key, which is all the NoCredentials case needs.
void cloud(AppDelegateCycle&, Provider p) { PreferencesStore::shared().setASRProvider(p); }

// Deepgram with a key, and the backend the next dictation gets.
std::shared_ptr<ScriptedCloudBackend> deepgramBackend(AppDelegateCycle& t) {
    // The returned pointer and nextBackend are the same object, so a caller can script it before
    // launch() and the fixture's factory hands that very object to the dictation.
    cloud(t, Provider::Deepgram);
    PreferencesStore::shared().setCredential("deepgramAPIKey", "k");
    t.nextBackend = std::make_shared<ScriptedCloudBackend>();
    return t.nextBackend;
}

// Has to match what the fixture's SetUp writes to the pasteboard, since the tests use it to show
// that the clipboard was restored.
const QString kUser = QStringLiteral("user clipboard");

// Makes one test per row. The first is called
// AllSteps/FailurePoints.ShowTheMessageAndLeaveNothingBehind/NoCredentials.
INSTANTIATE_TEST_SUITE_P(
    AllSteps, FailurePoints,
    ::testing::Values(
        FailureCase{"NoCredentials", [](AppDelegateCycle& t) { cloud(t, Provider::Deepgram); },
                    "Deepgram API key missing. Open Preferences > ASR Service.", false, kUser},
        FailureCase{"NoBackendInThisBuild",
                    [](AppDelegateCycle& t) {
                        // The key is present but nextBackend stays null, so the factory returns no
                        // backend. That separates this refusal from the missing key above.
                        cloud(t, Provider::Deepgram);
                        PreferencesStore::shared().setCredential("deepgramAPIKey", "k");
                    },
                    "Deepgram is not available in this build.", false, kUser},
        FailureCase{"CloudStartRefused",
                    [](AppDelegateCycle& t) { deepgramBackend(t)->startFailure = "The server refused the connection."; },
                    "Deepgram start failed: The server refused the connection.", true, kUser},
        FailureCase{"CloudFinishFails",
                    [](AppDelegateCycle& t) { deepgramBackend(t)->finishFailure = "The service closed the stream."; },
                    "Transcription failed: Deepgram: The service closed the stream.", true, kUser},
        FailureCase{"TranscriptionFails",
                    [](AppDelegateCycle& t) { t.engine->results.reset(); },
                    "Transcription failed: decoding failed", true, kUser},
        FailureCase{"MicrophoneFails",
                    [](AppDelegateCycle& t) {
                        // Replaces the fixture's working microphone with one whose opening fails.
                        // The cycle has begun by then, so recorded is true.
                        FakeAudioCapture::Input broken;
                        broken.info = {"mic", "Test Mic", true};
                        broken.openError = "The input is busy.";
                        t.capture->setInputs({broken});
                    },
                    "Recording failed: ", true, kUser},
        FailureCase{"PolishFails",
                    [](AppDelegateCycle& t) {
                        // The test taps Control+Space, so Minimal must own that chord and Verbatim
                        // has to give it up.
                        t.bind(PolishPreset::Minimal, HotKeyPreset::ControlSpace);
                        t.bind(PolishPreset::Verbatim, HotKeyPreset::Disabled);
                        // One failure is enough, because the local polisher gets no second
                        // attempt. The raw "hello world" is then left on the clipboard in place of
                        // the user's text.
                        t.polishers.answers = {PolishOutcome::failure("The model could not be loaded.")};
                    },
                    "Minimal failed. Raw transcript copied to clipboard \u2014 Ctrl+V to paste, or find it in "
                    "Recent Transcripts.",
                    true, "hello world"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FailurePoints, ShowTheMessageAndLeaveNothingBehind) {
    const FailureCase& c = GetParam();
    // Must come before launch(), which reads the bindings and takes the runtime and capture.
    c.arrange(*this);
    launch();
    tap(HotKeyPreset::ControlSpace);
    // Some cases refuse the press and others end the recording on their own during the wait. The
    // state is checked again before the second tap, because a tap with nothing recording would
    // start a new dictation.
    if (app->isRecording()) {
        QTest::qWait(80);
        if (app->isRecording()) tap(HotKeyPreset::ControlSpace);
    }
    // Returns at once for a press that was refused, as there is no cycle to wait for.
    ASSERT_TRUE(waitForCycleEnd());
    // Gives queued callbacks time to run, so a late paste or state change would show in the checks
    // below.
    QTest::qWait(50);

    // A fatal check, since the next line dereferences the optional.
    ASSERT_TRUE(menu().lastError()) << c.name;
    EXPECT_TRUE(menu().lastError()->startsWith(c.message)) << menu().lastError()->toStdString();
    EXPECT_FALSE(app->isRecording());
    EXPECT_FALSE(app->currentCycle());
    EXPECT_FALSE(app->escGrabbed());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !hudVisible(); }, 2000));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(pasteboard.string(), c.clipboard);
    // The next tap starts a new dictation rather than stopping a dead one.
    for (HotKeyManager* m : app->hotKeyManagers()) EXPECT_FALSE(m->isActive());
    if (c.recorded) {
        EXPECT_TRUE(log.contains("press: preset=builtin:"));
    }
}

TEST_F(AppDelegateCycle, ModelStillLoadingRefusesThePress) {
    // The load stays pending until the gate opens.
    auto gate = std::make_shared<Gate>();
    // SetUp has already queued an ungated load on the old runtime, so a fresh one is needed. It
    // must be swapped before launch() copies the pointer into the services.
    runtime = std::make_shared<FakeWhisperRuntime>();
    runtime->queueLoad({engine, {}, gate});
    // Waiting for readiness would run into the timeout while the gate is shut.
    launch(false);
    tap(HotKeyPreset::ControlSpace);
    EXPECT_FALSE(app->isRecording());
    EXPECT_EQ(menu().lastError(), QStringLiteral("Model is still loading. Try again in a moment."));
    EXPECT_FALSE(app->escGrabbed());
    EXPECT_FALSE(hudVisible());
    // Lets the held load finish before TearDown destroys the application.
    gate->open();
}

TEST_F(AppDelegateCycle, EscWhileRecordingDropsTheRecording) {
    launch();
    tap(HotKeyPreset::ControlSpace);
    QTest::qWait(50);
    pressEsc();
    EXPECT_FALSE(app->isRecording());
    EXPECT_FALSE(app->escGrabbed());
    EXPECT_TRUE(log.contains("Recording cancelled by ESC"));
    // An absence is being tested, so a transcription that slipped through gets time to leave a
    // trace. The engine's empty path list shows that no audio was given to it.
    QTest::qWait(200);
    EXPECT_TRUE(history.list.isEmpty());
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(engine->pathsSeen().isEmpty());
}

TEST_F(AppDelegateCycle, EscWhileTheCloudConnectionOpensCancelsWithoutAFailureMessage) {
    // The connection keeps opening until completeStart() is called, which this test does not do,
    // so Esc arrives in the middle of the start.
    deepgramBackend(*this)->autoStart = false;
    launch();
    tap(HotKeyPreset::ControlSpace);
    // Capture runs before the connection exists.
    ASSERT_TRUE(QTest::qWaitFor([this] { return nextBackend->samplesBeforeStart > 0; }, 2000));
    pressEsc();
    QTest::qWait(100);
    // Exactly one cancel. The user's own abort must not look like a failure either, so the menu
    // and the log are checked for both error texts.
    EXPECT_EQ(nextBackend->cancels, 1);
    EXPECT_FALSE(menu().lastError());
    EXPECT_EQ(menu().status(), Status::Ready);
    EXPECT_FALSE(log.contains("Transcription failed"));
    EXPECT_FALSE(log.contains("start failed"));
}

TEST_F(AppDelegateCycle, EscWhileTheCloudServiceTranscribesCancelsItAndEndsTheCycle) {
    deepgramBackend(*this)->finishWaits = true;  // a service that never answers
    launch();
    dictate(HotKeyPreset::ControlSpace);
    // Esc has to come after finish was requested. Pressed earlier, it would cancel a recording and
    // not a transcription.
    ASSERT_TRUE(QTest::qWaitFor([this] { return nextBackend->finishes == 1; }, 3000));
    EXPECT_EQ(menu().status(), Status::Transcribing);
    pressEsc();
    // A tighter limit than the default 5000 ms: the cancel itself has to end the cycle, as the
    // service gives no answer.
    ASSERT_TRUE(waitForCycleEnd(1000));
    EXPECT_EQ(nextBackend->cancels, 1);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !hudVisible(); }, 2000));
    EXPECT_EQ(menu().status(), Status::Ready);
    EXPECT_FALSE(menu().lastError());
    EXPECT_FALSE(log.contains("Transcription failed"));
    EXPECT_FALSE(app->escGrabbed());
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.list.isEmpty());
}

// Arranges the order in which references are dropped so that the capture thread's is the last one,
// then checks which thread ran the destructor.
TEST_F(AppDelegateCycle, ABackendTheCaptureThreadHeldLastIsDestroyedOnTheGuiThread) {
    auto backend = deepgramBackend(*this);
    // Shared with the backend, so the result can still be read once the backend is gone. It is
    // atomic because the destructor might run on another thread.
    auto destroyedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    backend->destroyedOn = destroyedOn;
    std::atomic<bool> inPush{false}, released{false};
    backend->duringPush = [&] {
        // exchange() returns the old value, so the first push goes on to block and later ones
        // return straight away.
        if (inPush.exchange(true)) return;
        // The first hand-over lasts until the GUI thread has let go of every reference.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // The deadline keeps a failing test from blocking the capture thread forever.
        while (!released && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    launch();
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inPush.load(); }, 2000));
    pressEsc();  // the cycle drops its backend while the capture thread holds it
    // The fixture keeps two references besides this one, in nextBackend and backends. Any left
    // over would keep the object alive after the push returns.
    backend.reset();
    nextBackend.reset();
    backends.clear();
    // Set after the resets, so the capture thread gives up its reference when no other is left in
    // the test.
    released = true;
    // The wait runs the event loop, without which a destruction handed to the GUI thread could not
    // take place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyedOn->load() != nullptr; }, 2000));
    EXPECT_EQ(destroyedOn->load(), QThread::currentThread());
}

TEST_F(AppDelegateCycle, EscWhilePolishingDropsTheResultAndAnEmptyEditLeavesTheField) {
    bind(PolishPreset::Edit, HotKeyPreset::CommandSpace);
    // Answers are held back until release(), which makes room for Esc between the request and the
    // result.
    polishers.hold = true;
    // Taken in order: the text for the Minimal dictation, the empty answer for the Edit one.
    polishers.answers = {PolishOutcome::success("Polished."), PolishOutcome::success("")};
    launch();
    for (HotKeyPreset key : {HotKeyPreset::OptionSpace, HotKeyPreset::CommandSpace}) {
        dictate(key);
        ASSERT_TRUE(QTest::qWaitFor([this] { return polishers.calls.size() > 0; }, 3000));
        pressEsc();
        // Esc is given back at once, while the polisher's answer is still outstanding.
        EXPECT_FALSE(app->escGrabbed());
        // The answer arrives after the cancel and has to be dropped.
        polishers.release();
        ASSERT_TRUE(waitForCycleEnd());
        // Otherwise the next round's wait would be satisfied by this round's call and Esc would
        // come too early.
        polishers.calls.clear();
    }
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.list.isEmpty());
    // An empty Edit answer could be carried out as a deletion. After a cancel no such stroke may
    // be sent.
    EXPECT_FALSE(keys.posted.contains(KeyStroke::Backspace));
    EXPECT_EQ(pasteboard.string(), kUser);
    EXPECT_TRUE(learner.recorded.isEmpty());
}

TEST_F(AppDelegateCycle, PressWhileRecordingIsIgnoredAndAPressWhilePolishingSupersedes) {
    bind(PolishPreset::Edit, HotKeyPreset::CommandSpace);
    polishers.hold = true;
    launch();
    tap(HotKeyPreset::OptionSpace);
    tap(HotKeyPreset::CommandSpace);  // a second style's press while recording
    EXPECT_TRUE(log.contains("Already recording (preset=builtin:minimal); ignoring builtin:edit press"));
    QTest::qWait(80);
    // The chord that started the recording stops it, which shows that the ignored press did not
    // take it over.
    tap(HotKeyPreset::OptionSpace);
    ASSERT_TRUE(QTest::qWaitFor([this] { return polishers.calls.size() == 1; }, 3000));

    // Verbatim is chosen so that the second dictation needs no polisher and its text differs from
    // the first one's.
    tap(HotKeyPreset::ControlSpace);  // new dictation while the first is polished
    ASSERT_TRUE(app->isRecording());
    polishers.release();
    // waitForCycleEnd() cannot serve here, because the newer cycle is still running. The
    // superseded dictation is recognised by its history entry.
    ASSERT_TRUE(QTest::qWaitFor([this] { return history.list.size() == 1; }, 3000));
    // With no scripted answer, the fake polisher puts "polished: " before its input. The
    // superseded text is kept in history but not pasted.
    EXPECT_EQ(history.list[0].text, QStringLiteral("polished: hello world"));
    EXPECT_TRUE(pasted.isEmpty());
    // The newer cycle keeps its recording state, HUD and Esc key.
    EXPECT_TRUE(app->isRecording());
    EXPECT_TRUE(app->escGrabbed());
    EXPECT_EQ(menu().status(), Status::Recording);
    EXPECT_TRUE(hudVisible());
    QTest::qWait(50);
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    // A list of one: the first dictation was not pasted late either.
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello world")});
}

TEST_F(AppDelegateCycle, CloudSamplesFlowBeforeTheConnectionAndTheAnswerIsPasted) {
    deepgramBackend(*this)->autoStart = false;
    // Returned by finish, but held until the connection is up.
    nextBackend->finishResult = TranscriptionOutput{QStringLiteral("from the cloud"), std::nullopt, {}};
    launch();
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(QTest::qWaitFor([this] { return nextBackend->samplesBeforeStart > 0; }, 2000));
    tap(HotKeyPreset::ControlSpace);  // stop while the connection still opens: the backend waits
    // The stop reaches the backend before the start has completed, so nothing may be pasted yet.
    ASSERT_TRUE(QTest::qWaitFor([this] { return nextBackend->finishes == 1; }, 2000));
    QTest::qWait(50);
    EXPECT_TRUE(pasted.isEmpty());
    // Completing the start lets the pending finish deliver its result.
    nextBackend->completeStart();
    ASSERT_TRUE(waitForCycleEnd());
    EXPECT_EQ(pasted, QStringList{QStringLiteral("from the cloud")});
    EXPECT_EQ(metadata.saved[0].modelName, QStringLiteral("Deepgram \u00B7 nova-2"));
}

TEST_F(AppDelegateCycle, RecordingLimitIsAtLeastThirtySecondsAndAtMostADay) {
    EXPECT_EQ(AppDelegate::recordingLimitSeconds(10), 30);
    EXPECT_EQ(AppDelegate::recordingLimitSeconds(300), 300);
    // The upper bound is 24 * 60 * 60 = 86400 seconds, and even the largest int is brought down to
    // it. The lower bound lifts 10 to 30, and 300 lies between and passes unchanged.
    EXPECT_EQ(AppDelegate::recordingLimitSeconds(std::numeric_limits<int>::max()), 86400);
}

TEST_F(AppDelegateCycle, SnippetIsPastedAndAnEmptyBodyIsNot) {
    launch();
    // The empty snippet goes first. With the other one pasted after it, the single entry shows
    // that it was skipped and not merely still waiting.
    app->injectSnippet(Snippet::make("empty", ""));
    app->injectSnippet(Snippet::make("sig", "Best regards"));
    // pasted is filled at the key stroke, before the clipboard is restored, so the injector must
    // be idle as well before the pasteboard is read.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !pasted.isEmpty() && app->injector()->isIdle(); }, 3000));
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Best regards")});
    EXPECT_EQ(pasteboard.string(), kUser);
}

TEST_F(AppDelegateCycle, StrokeRefusedShowsTheSynthesizersReasonElseTheAccessibilitySentence) {
    launch();
    // From here on the synthesizer refuses strokes, and the error text depends on whether it gives
    // a reason.
    keys.trusted = false;
    const struct {
        QString reason, shown;
    } cases[] = {
        {QStringLiteral("Talvaron is not allowed to type into other applications."),
         QStringLiteral("Talvaron is not allowed to type into other applications.")},
        {QString(), QStringLiteral("Enable Talvaron under your desktop's Settings > Accessibility")},
    };
    for (const auto& c : cases) {
        keys.reason = c.reason;
        app->injectSnippet(Snippet::make("sig", "Best regards"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return menu().lastError() && app->injector()->isIdle(); }, 3000));
        EXPECT_TRUE(menu().lastError()->startsWith(c.shown)) << menu().lastError()->toStdString();
        // A refused stroke must not leave the snippet on the clipboard.
        EXPECT_EQ(pasteboard.string(), kUser);
        // The next round waits for an error to appear and would otherwise accept this one.
        menu().setLastError(std::nullopt);
    }
}

TEST_F(AppDelegateCycle, HistoryCopyWaitsForARunningPaste) {
    launch();
    app->injectSnippet(Snippet::make("sig", "Best regards"));
    // Asked for while the snippet is still being pasted. Written at once, "old text" could be
    // pasted in its place, or be overwritten when the user's clipboard is restored.
    app->copyHistoryEntry({QUuid::createUuid(), QDateTime::currentDateTime(), "old text", {}, {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([this] { return !pasted.isEmpty() && app->injector()->isIdle(); }, 3000));
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Best regards")});
    // The copy comes last and wins over the restored user text.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("old text"));
}

// The entry of a dictation still pasting is written when the paste ends: a clear in between
// must take it too.
TEST_F(AppDelegateCycle, ClearingHistoryDuringAPasteClearsThatDictation) {
    launch();
    dictate(HotKeyPreset::ControlSpace);
    // Returns at the paste stroke, which falls after the text is out and before the injector has
    // finished.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !pasted.isEmpty(); }, 3000));
    // The precondition of the test: once the injector is idle, the clear would no longer fall
    // inside the paste.
    ASSERT_FALSE(app->injector()->isIdle());
    app->clearHistory();
    ASSERT_TRUE(waitForCycleEnd());
    EXPECT_TRUE(history.list.isEmpty());
    // The clear applies to history alone; the metadata record is still written.
    EXPECT_EQ(metadata.saved.size(), 1);
}

// A history that cannot be saved keeps the dictation and says so in the menu's error line; the
// paste and the other records go on as usual. A clear from the menu that cannot be saved says so too.
TEST_F(AppDelegateCycle, AHistorySaveThatFailsIsShownInTheErrorLine) {
    history.saveFailure = QStringLiteral("File too large");
    launch();
    dictate(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello world")});
    // The entry stays in the list although its save failed.
    ASSERT_EQ(history.list.size(), 1);
    EXPECT_EQ(metadata.saved.size(), 1);
    ASSERT_TRUE(menu().lastError());
    EXPECT_TRUE(menu().lastError()->startsWith(QStringLiteral("History could not be saved (File too large)")))
        << menu().lastError()->toStdString();

    // The failed clear keeps the entry and replaces the save message with its own.
    app->clearHistory();
    EXPECT_EQ(history.list.size(), 1);
    EXPECT_EQ(menu().lastError(),
              QStringLiteral("History could not be cleared (File too large). The transcripts stay in Recent Transcripts."));
}

}  // namespace
}  // namespace tv::test
