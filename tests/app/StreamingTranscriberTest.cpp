/*
 * Runs live transcription against a scripted engine, apart from one case that uses the real
 * runtime. A test queues a load on the fake runtime, starts the transcriber, turns the event loop
 * until the callbacks have filled the fixture's lists, then stops and compares text, segments and
 * recording. The script has to be in place before the start. Gates hold a load, the last decoding
 * pass or the freeing of the stream at a known point, so that the order of overlapping steps is
 * fixed and not left to timing.
 */
#include "app/StreamingTranscriber.h"
#include "config/DataLocation.h"
#include "config/VocabularyPrompt.h"
#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/FakeWhisper.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tv {
namespace {

using test::FakeWhisperEngine;
using test::FakeWhisperRuntime;

// The one model that SetUp puts on disk. Starts on the fake runtime succeed or fail by the queued
// load.
const QString kModel = QStringLiteral("openai_whisper-small");

class FixedPrompt final : public VocabularyPrompt {
public:
    // Short plain ASCII, so that the expected prompt tokens can be written out by hand, one for
    // each character.
    QString initialPromptText() override { return QStringLiteral("V: A."); }
};

// Turns the event loop while it polls, so work posted to this thread still runs; waitForFinished()
// would block it. Gives false after 10 seconds.
template <typename T>
bool finish(const QFuture<T>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// Makes a start's outcome an optional: no value means it ended without an error, which includes a
// start cancelled by a stop. A timeout comes back as an Engine error, so a hung start fails the
// test with a sentence of its own. Other exception types pass through.
std::optional<StreamingError> startError(QFuture<void> future) {
    if (!finish(future)) return StreamingError(StreamingError::Kind::Engine, QStringLiteral("timed out"));
    try {
        // The future has already finished here; the call is made because it rethrows the exception
        // stored in it.
        future.waitForFinished();
    } catch (const StreamingError& e) {
        return e;
    }
    return std::nullopt;
}

// Stops and waits for the result. A timeout is recorded as a failure but does not leave the
// helper, so result() would then block until the stop really ends. Tests that hold a gate across
// the stop call stop() themselves.
StreamingStopResult stopped(StreamingTranscriber& t) {
    QFuture<StreamingStopResult> f = t.stop();
    EXPECT_TRUE(finish(f));
    return f.result();
}

WhisperSegment seg(float a, float b, const char* text) { return {a, b, QString::fromUtf8(text)}; }

class StreamingTranscriberTest : public ::testing::Test {
protected:
    // The callbacks are set before any start, so the first partial text is not missed. They append
    // to plain lists without a lock, which is sound only when they run on the thread that reads
    // the lists.
    void SetUp() override {
        test::placeEmptyModel(DataLocation::modelsDownloadBase(), kModel);
        transcriber.onPartialText = [this](const QString& t) { partials << t; };
        transcriber.onError = [this](const StreamingError& e) { errors << e.description(); };
    }

    // The fake engine the next start builds.
    std::shared_ptr<FakeWhisperEngine> nextEngine() {
        auto engine = std::make_shared<FakeWhisperEngine>();
        // The three fields are the engine to hand out, the sentence of a failed load, and a gate
        // that holds the load. The engine is shared with the test, which can go on scripting it
        // until the start.
        runtime->queueLoad({engine, {}, {}});
        return engine;
    }

    // The order of the members matters: the transcriber's initializer uses the archive and the
    // runtime, so both must be declared before it. They are also destroyed after it.
    AudioArchive archive;
    std::shared_ptr<FakeWhisperRuntime> runtime = std::make_shared<FakeWhisperRuntime>();
    StreamingTranscriber transcriber{archive, runtime};
    QStringList partials;
    QStringList errors;
};

TEST_F(StreamingTranscriberTest, StartBuildsAFreshEngineFromTheModelOnDiskWithTheLiveOptions) {
    const auto engine = nextEngine();
    ASSERT_FALSE(startError(transcriber.start(kModel, std::make_shared<FixedPrompt>())));
    EXPECT_TRUE(transcriber.isActive());

    // One load for one start. The config must point at the folder on disk, with prewarming and
    // downloading both off.
    ASSERT_EQ(runtime->loads().size(), 1u);
    const WhisperEngineConfig config = runtime->loads().front();
    EXPECT_EQ(config.modelFolder, WhisperModelStore::modelFolder(DataLocation::modelsDownloadBase(), kModel));
    EXPECT_FALSE(config.prewarm);
    EXPECT_FALSE(config.download);

    const auto live = engine->lastLiveOptions();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->requiredSegmentsForConfirmation, 2);
    EXPECT_FLOAT_EQ(live->silenceThreshold, 0.3f);
    EXPECT_EQ(live->compressionCheckWindow, 60);
    EXPECT_TRUE(live->useVAD);
    EXPECT_FALSE(live->decoding.withoutTimestamps);
    EXPECT_EQ(live->decoding.chunking, WhisperDecodingOptions::Chunking::None);
    // The text of FixedPrompt, "V: A.", as five tokens: the fake tokenizer gives each character
    // its own code.
    EXPECT_EQ(live->decoding.promptTokens, (std::vector<int>{'V', ':', ' ', 'A', '.'}));

    // A second start while streaming does nothing and does not fail.
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));
    // Still one, so the second start did not reach the runtime.
    EXPECT_EQ(runtime->loads().size(), 1u);
    stopped(transcriber);
}

TEST_F(StreamingTranscriberTest, StartFailuresLeaveTheTranscriberIdle) {
    // A model that was never downloaded: the real engine refuses it, and nothing is fetched.
    {
        // Has its own archive and the real runtime, so the fixture's transcriber and its queued
        // loads stay untouched.
        AudioArchive otherArchive;
        StreamingTranscriber real(otherArchive, std::make_shared<WhisperCppRuntime>());
        const auto error = startError(real.start(QStringLiteral("openai_whisper-medium"), nullptr));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), StreamingError::Kind::Engine);
        EXPECT_TRUE(error->description().contains(QStringLiteral("not downloaded")));
        EXPECT_FALSE(real.isActive());
    }

    // This load succeeds, but the engine has no tokenizer. The start must still fail, with a kind
    // of its own and not as an Engine error.
    auto noTokenizer = nextEngine();
    noTokenizer->hasTokenizer = false;
    auto error = startError(transcriber.start(kModel, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), StreamingError::Kind::TokenizerUnavailable);
    EXPECT_EQ(error->description(), QStringLiteral("Whisper tokenizer is not available."));
    EXPECT_FALSE(transcriber.isActive());

    // No engine, only a sentence: the runtime's words reach the caller unchanged.
    runtime->queueLoad({nullptr, QStringLiteral("Could not load the Whisper model"), {}});
    error = startError(transcriber.start(kModel, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Could not load the Whisper model"));
    EXPECT_FALSE(transcriber.isActive());
    EXPECT_TRUE(runtime->downloads().isEmpty());
}

TEST_F(StreamingTranscriberTest, LiveTextIsTheWholeStateAndTheFinalTextKeepsTheLastWords) {
    const auto engine = nextEngine();
    // Each state is a whole snapshot: two lists of segments, then the words in progress. Between
    // the first and the third, " my fellow" moves from the second list to the first, and it must
    // not appear twice in the text.
    engine->live.beforeStop = {
        {{seg(0.0f, 1.0f, " And so")}, {seg(1.0f, 2.0f, " my fellow")}, QStringLiteral("Americans")},
        {{}, {seg(0.0f, 0.5f, "  ")}, QStringLiteral(" \n")},  // blank: nothing sent
        {{seg(0.0f, 1.0f, " And so"), seg(1.0f, 2.0f, " my fellow")},
         {seg(2.0f, 3.0f, " Americans,")},
         QStringLiteral("ask not")},
    };
    // At 16 kHz this is a tenth of a second. The samples read back from the file are compared for
    // exact equality.
    engine->live.samples = std::vector<float>(1600, 0.25f);
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));
    // Three states but two partial texts, as the blank one in the middle is not reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return partials.size() == 2; }, 5000));
    // The double spaces are right. The pieces are joined with a space, most already begin with
    // one, and only the ends are trimmed: " And so" + " " + " my fellow" + " " + "Americans" gives
    // "And so  my fellow Americans".
    EXPECT_EQ(partials, (QStringList{QStringLiteral("And so  my fellow Americans"),
                                     QStringLiteral("And so  my fellow  Americans, ask not")}));

    const StreamingStopResult result = stopped(transcriber);
    // The in-progress words are not dropped from the final transcript.
    EXPECT_EQ(result.output.text, QStringLiteral("And so  my fellow  Americans, ask not"));
    EXPECT_FALSE(result.output.language);
    // Words in progress have no times yet, so "ask not" is in the text but not among the segments.
    // Segment texts keep their leading space.
    EXPECT_EQ(result.output.segments,
              (QList<TranscriptionSegmentSummary>{{0.0, 1.0, QStringLiteral(" And so")},
                                                  {1.0, 2.0, QStringLiteral(" my fellow")},
                                                  {2.0, 3.0, QStringLiteral(" Americans,")}}));
    ASSERT_TRUE(result.audioURL);
    EXPECT_TRUE(result.audioURL->startsWith(AudioArchive::defaultDirectory()));
    QString error;
    EXPECT_EQ(WavAudio::readMono16k(*result.audioURL, &error), engine->live.samples);
    EXPECT_FALSE(transcriber.isActive());

    // A second stop has nothing left.
    const StreamingStopResult again = stopped(transcriber);
    EXPECT_EQ(again.output, TranscriptionOutput{});
    EXPECT_FALSE(again.audioURL);
}

TEST_F(StreamingTranscriberTest, TheRecordingIsWrittenWhileTheLastPassDecodes) {
    const auto engine = nextEngine();
    engine->live.beforeStop = {{{}, {seg(0.0f, 1.0f, " ask")}, {}}};
    engine->live.atStop = {{{seg(0.0f, 1.0f, " ask"), seg(1.0f, 1.6f, " not")}, {}, {}}};
    engine->live.samples = std::vector<float>(3200, -0.5f);
    // Holds the last decoding pass: reached() tells that the engine has come to the gate, open()
    // lets it go on.
    engine->live.lastPass = std::make_shared<test::Gate>();
    const auto archived = [] { return QDir(AudioArchive::defaultDirectory()).entryList({"*.wav"}, QDir::Files); };
    // The directory may already hold recordings, so the test looks for one file more than before.
    const QStringList before = archived();
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partials.isEmpty(); }, 5000));

    // Not stopped(), which would wait for a result that cannot come while the gate is closed.
    QFuture<StreamingStopResult> stop = transcriber.stop();
    // The last pass is held: the file is written meanwhile, and the stop waits for the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return archived().size() == before.size() + 1; }, 5000));
    EXPECT_TRUE(engine->live.lastPass->reached());
    EXPECT_FALSE(stop.isFinished());
    engine->live.lastPass->open();
    ASSERT_TRUE(finish(stop));
    const StreamingStopResult result = stop.result();
    // The state reported at the stop replaces the earlier one, so " ask" appears once: " ask" + "
    // " + " not", trimmed.
    EXPECT_EQ(result.output.text, QStringLiteral("ask  not"));
    ASSERT_TRUE(result.audioURL);
    QString error;
    EXPECT_EQ(WavAudio::readMono16k(*result.audioURL, &error), engine->live.samples);
}

TEST_F(StreamingTranscriberTest, TheStatesReportedAtStopMakeTheFinalTranscript) {
    const auto engine = nextEngine();
    engine->live.beforeStop = {{{}, {seg(0.0f, 1.0f, " ask")}, {}}};
    engine->live.atStop = {{{seg(0.0f, 1.0f, " ask"), seg(1.0f, 1.6f, " not")}, {}, {}}};
    // Lists files of every name, so a leftover that is not a .wav would show as well.
    const auto archived = [] { return QDir(AudioArchive::defaultDirectory()).entryList(QDir::Files); };
    const QStringList before = archived();
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partials.isEmpty(); }, 5000));
    const StreamingStopResult result = stopped(transcriber);
    EXPECT_EQ(result.output.text, QStringLiteral("ask  not"));
    EXPECT_EQ(result.output.segments.size(), 2);
    // Nothing was captured: no file, so no URL either.
    EXPECT_FALSE(result.audioURL);
    EXPECT_EQ(archived(), before);
}

TEST_F(StreamingTranscriberTest, TheFinalTextDoesNotWaitForTheStreamToBeFreed) {
    const auto engine = nextEngine();
    engine->live.atStop = {{{seg(0.0f, 1.0f, " ask")}, {}, {}}};
    engine->live.freed = std::make_shared<test::Gate>();
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));

    QFuture<StreamingStopResult> stop = transcriber.stop();
    // Freed on this thread, the stream would hold the result back until the gate opens.
    std::atomic_bool finishedWhileHeld{false};
    // A second thread opens the gate because this one may be stuck: if the stream were freed here,
    // finish() could not return to open it. Each loop gives up after 500 waits of 10 ms, about 5
    // seconds, and the gate is then opened anyway, so a failure ends the test instead of hanging
    // it.
    std::thread freeing([&] {
        for (int i = 0; i < 500 && !engine->live.freed->reached(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 500 && !stop.isFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read before the gate opens. Both must hold: the freeing has begun and is held, and the
        // result is there all the same.
        finishedWhileHeld = engine->live.freed->reached() && stop.isFinished();
        engine->live.freed->open();
    });
    // An ASSERT would return past the join, and destroying a thread that is still joinable ends
    // the process.
    EXPECT_TRUE(finish(stop));
    freeing.join();
    EXPECT_TRUE(finishedWhileHeld);
    EXPECT_EQ(stop.result().output.text, QStringLiteral("ask"));
    EXPECT_FALSE(transcriber.isActive());
}

TEST_F(StreamingTranscriberTest, StopWithoutAStreamAndStopDuringStartEndCleanly) {
    const StreamingStopResult idle = stopped(transcriber);
    EXPECT_EQ(idle.output, TranscriptionOutput{});
    EXPECT_FALSE(idle.audioURL);

    // Stopped while its engine is still being built: the stream never starts capturing.
    auto gate = std::make_shared<test::Gate>();
    auto engine = std::make_shared<FakeWhisperEngine>();
    // Queued by hand because nextEngine() sets no gate.
    runtime->queueLoad({engine, {}, gate});
    const QFuture<void> starting = transcriber.start(kModel, nullptr);
    // The stop must come while the load is under way, so the test waits until the load has reached
    // the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached(); }, 5000));
    const StreamingStopResult early = stopped(transcriber);
    EXPECT_EQ(early.output, TranscriptionOutput{});
    gate->open();
    // Being stopped is not a failure: the cancelled start ends without an error.
    EXPECT_FALSE(startError(starting));
    EXPECT_FALSE(transcriber.isActive());
    // No live options were ever passed, so no stream was opened on the engine that arrived late.
    EXPECT_FALSE(engine->lastLiveOptions());
}

// A start that comes while a cancelled start is still loading its engine begins once that load
// ends; its future succeeds only when the stream records. A start during a start shares it.
TEST_F(StreamingTranscriberTest, StartAfterACancelledStartRecordsOnceTheLoadEnds) {
    auto gate = std::make_shared<test::Gate>();
    auto engine = std::make_shared<FakeWhisperEngine>();
    runtime->queueLoad({engine, {}, gate});
    const QFuture<void> first = transcriber.start(kModel, nullptr);
    // Joins the first start; both futures are checked once the gate opens.
    const QFuture<void> during = transcriber.start(kModel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached(); }, 5000));
    stopped(transcriber);

    const QFuture<void> again = transcriber.start(kModel, std::make_shared<FixedPrompt>());
    EXPECT_FALSE(again.isFinished()) << "answered before anything records";
    gate->open();
    EXPECT_FALSE(startError(first));
    EXPECT_FALSE(startError(during));
    EXPECT_FALSE(startError(again));
    EXPECT_TRUE(transcriber.isActive());
    // The engine loaded for the cancelled start serves the new one, with the new options.
    EXPECT_EQ(runtime->loads().size(), 1u);
    ASSERT_TRUE(engine->lastLiveOptions());
    EXPECT_EQ(engine->lastLiveOptions()->decoding.promptTokens, (std::vector<int>{'V', ':', ' ', 'A', '.'}));
    stopped(transcriber);

    // The same with a load that fails: the waiting start fails with the sentence.
    auto failing = std::make_shared<test::Gate>();
    // The gated failure is for the start that gets cancelled, the second for the one waiting
    // behind it. Both carry the same sentence.
    runtime->queueLoad({nullptr, QStringLiteral("Could not load the Whisper model"), failing});
    runtime->queueLoad({nullptr, QStringLiteral("Could not load the Whisper model"), {}});
    (void)transcriber.start(QStringLiteral("openai_whisper-other"), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing->reached(); }, 5000));
    stopped(transcriber);
    const QFuture<void> waiting = transcriber.start(kModel, nullptr);
    failing->open();
    const auto error = startError(waiting);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Could not load the Whisper model"));
    EXPECT_FALSE(transcriber.isActive());
}

// An error in the running loop comes through onError, not through the start's future, which has
// already succeeded. The transcriber stays active, so the caller still has to stop it, and that
// stop returns the text heard before the failure.
TEST_F(StreamingTranscriberTest, LoopFailureIsReportedAndTheStreamStaysUntilStop) {
    const auto engine = nextEngine();
    engine->live.beforeStop = {{{seg(0.0f, 1.0f, " hello")}, {}, {}}};
    engine->live.failure = QStringLiteral("Speech-activity detection failed");
    ASSERT_FALSE(startError(transcriber.start(kModel, nullptr)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 5000));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Speech-activity detection failed")});
    EXPECT_TRUE(transcriber.isActive());
    EXPECT_EQ(stopped(transcriber).output.text, QStringLiteral("hello"));
    EXPECT_FALSE(transcriber.isActive());
}

}  // namespace
}  // namespace tv
