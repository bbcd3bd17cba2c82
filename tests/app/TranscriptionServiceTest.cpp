/*
 * Drives the service against a fake runtime, so no real model is fetched or decoded. A test
 * usually queues the outcome of a download or a load, calls prepare or switchModel, lets the event
 * loop run until the future finishes, then checks the recorded states, the runtime's calls and the
 * log. Outcomes must be queued before the call that uses them, and a Gate holds a download or load
 * midway so that other calls can be made meanwhile. The models folder and the preferences outlive
 * a test, which is why SetUp resets both.
 */
#include "app/TranscriptionService.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "config/VocabularyPrompt.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/FakeWhisper.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

using State = TranscriptionService::State;
using test::FakeWhisperEngine;
using test::FakeWhisperRuntime;
using test::Gate;

const QString kA = QStringLiteral("openai_whisper-small");
const QString kB = QStringLiteral("openai_whisper-base");

// A vocabulary with a fixed prompt. Its text may be empty, which is a different case from having
// no vocabulary at all.
class FixedServicePrompt final : public VocabularyPrompt {
public:
    explicit FixedServicePrompt(QString text) : text_(std::move(text)) {}
    QString initialPromptText() override { return text_; }

private:
    QString text_;
};

// Waits while events are processed, so work posted to this thread can still run; a plain blocking
// wait would hold it up. True means only that the future ended, even if with an error; false means
// 10 seconds passed.
template <typename T>
bool finished(const QFuture<T>& future) {
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// The error of a failed transcription, or none when it succeeded.
std::optional<TranscriptionError> errorOf(QFuture<TranscriptionOutput> future) {
    if (!finished(future))
        return TranscriptionError(TranscriptionError::Kind::Engine, QStringLiteral("timed out"));
    // result() rethrows the error the future holds. An exception of another type is not caught
    // here and fails the test.
    try {
        future.result();
    } catch (const TranscriptionError& e) {
        return e;
    }
    return std::nullopt;
}

class TranscriptionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(DataLocation::modelsDownloadBase()).removeRecursively();
        PreferencesStore::shared().setAutoDetectLanguage(false);
        PreferencesStore::shared().setPreferredLanguage(std::nullopt);
        // Keeps each reported state in order, so comparing the whole vector also catches a state
        // too many or a repeated one.
        service.onStateChange = [this](const State& s) { states.push_back(s); };
    }

    static QString folderOf(const QString& model) {
        return WhisperModelStore::modelFolder(DataLocation::modelsDownloadBase(), model);
    }
    // Makes prepare find the model on disk and skip the download.
    static void makePresent(const QString& model) { test::placeEmptyModel(DataLocation::modelsDownloadBase(), model); }

    // Brings the service to ready with an engine the test can inspect. Call makePresent first, or
    // the model is downloaded and shows up in downloads(). The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    std::shared_ptr<FakeWhisperEngine> prepareWith(const QString& model) {
        auto engine = std::make_shared<FakeWhisperEngine>();
        runtime->queueLoad({engine, {}, {}});
        EXPECT_TRUE(finished(service.prepare(model)));
        EXPECT_EQ(service.state(), State::ready(model));
        return engine;
    }

    // Must stay above service, which is constructed from it: members are initialised in the order
    // they are declared.
    std::shared_ptr<FakeWhisperRuntime> runtime = std::make_shared<FakeWhisperRuntime>();
    TranscriptionService service{runtime};
    std::vector<State> states;
};

TEST_F(TranscriptionServiceTest, PresentModelGoesThroughLoadingToReadyWithoutDownload) {
    // No load is queued here, and the fake then supplies a working engine by itself.
    makePresent(kA);
    test::LogCapture log;
    ASSERT_TRUE(finished(service.prepare(kA)));

    // Downloading at 0.0 is reported even for a model already on disk.
    EXPECT_EQ(states,
              (std::vector<State>{State::downloading(kA, 0.0), State::loading(kA), State::ready(kA)}));
    EXPECT_TRUE(service.isReady());
    EXPECT_EQ(service.currentModelName(), kA);
    EXPECT_TRUE(runtime->downloads().isEmpty());
    ASSERT_EQ(runtime->loads().size(), 1u);
    const WhisperEngineConfig config = runtime->loads().front();
    EXPECT_EQ(config.modelFolder, folderOf(kA));
    // The engine is told to load but not to download: fetching is the service's own step, done
    // through the runtime beforehand.
    EXPECT_TRUE(config.prewarm && config.load && !config.download);

    const QStringList infos = log.infos();
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0], QStringLiteral("Preparing model: ") + kA);
    EXPECT_EQ(infos[1], QStringLiteral("Model already present: ") + folderOf(kA));
    EXPECT_EQ(infos[2], QStringLiteral("Model ready: ") + kA);

    // Preparing the model that is ready changes nothing at all.
    states.clear();
    log.clear();
    ASSERT_TRUE(finished(service.prepare(kA)));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(runtime->loads().size(), 1u);
}

TEST_F(TranscriptionServiceTest, DownloadProgressIsThrottledAndEndsInReady) {
    // Seven reports come in and three get through. 0.001 and 0.004 are too close to the initial
    // 0.0, 0.012 to 0.01, and 0.503 to 0.5, while 0.01, 0.5 and 1.0 are passed on.
    runtime->queueDownload({{}, {0.001, 0.004, 0.01, 0.012, 0.5, 0.503, 1.0}, {}});
    test::LogCapture log;
    ASSERT_TRUE(finished(service.prepare(kA)));
    EXPECT_EQ(states, (std::vector<State>{State::downloading(kA, 0.0), State::downloading(kA, 0.01),
                                          State::downloading(kA, 0.5), State::downloading(kA, 1.0),
                                          State::loading(kA), State::ready(kA)}));
    EXPECT_EQ(runtime->downloads(), QStringList{kA});
    EXPECT_TRUE(log.contains(QStringLiteral("Downloading model: ") + kA));
}

TEST_F(TranscriptionServiceTest, TranscribeBeforeAnyPrepareIsNotReadyEvenWhileDownloading) {
    auto gate = std::make_shared<Gate>();
    runtime->queueDownload({gate, {}, {}});
    const QFuture<void> preparing = service.prepare(kA);
    // Only once the gate is reached is the download known to be under way; checking earlier would
    // test an idle service.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached(); }, 5000));

    // The request is refused, not held until the model arrives: the gate is still shut, so a
    // waiting one would come back as the timeout error of the Engine kind.
    const auto error = errorOf(service.transcribe(QStringLiteral("/tmp/a.wav")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::NotReady);
    EXPECT_EQ(error->description(), QStringLiteral("Model is not loaded yet."));

    gate->open();
    ASSERT_TRUE(finished(preparing));
    EXPECT_FALSE(errorOf(service.transcribe(QStringLiteral("/tmp/a.wav"))));
}

// A benchmark's bare decoding must share the thread (and so the engine's thread team) of ours,
// and must not overlap a transcription queued before it.
TEST_F(TranscriptionServiceTest, LaneWorkRunsOnTheDecodingThreadAfterQueuedTranscriptions) {
    makePresent(kA);
    const auto engine = prepareWith(kA);
    const QFuture<TranscriptionOutput> queued = service.transcribe(QStringLiteral("/tmp/a.wav"));
    std::thread::id ranOn;
    // Starts at -1 so that work that never ran differs from work that ran before any
    // transcription, which would give 0.
    qsizetype transcribedBefore = -1;
    // The lambda writes to locals by reference and they are read straight afterwards, so this call
    // has to return only when the work is done.
    service.runOnTranscribeLane([&] {
        ranOn = std::this_thread::get_id();
        transcribedBefore = engine->pathsSeen().size();
    });
    EXPECT_EQ(transcribedBefore, 1);
    ASSERT_EQ(engine->threadsSeen().size(), 1u);
    EXPECT_EQ(ranOn, engine->threadsSeen().front());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(finished(queued));
}

TEST_F(TranscriptionServiceTest, UnusablePresentFolderFailsOnceAndIsFetchedAfresh) {
    makePresent(kA);
    // A null engine with a message is a failed load; the service puts "Model load failed: " in
    // front of the message.
    runtime->queueLoad({nullptr, QStringLiteral("model files are incomplete"), {}});
    test::LogCapture log;
    ASSERT_TRUE(finished(service.prepare(kA)));
    EXPECT_EQ(service.state(),
              State::failed(QStringLiteral("Model load failed: model files are incomplete")));
    EXPECT_EQ(log.errors(), QStringList{QStringLiteral("Model load failed: model files are incomplete")});
    EXPECT_FALSE(service.currentModelName());

    // The broken folder is set aside, not taken as present again.
    EXPECT_FALSE(QFileInfo::exists(folderOf(kA)));
    EXPECT_TRUE(QFileInfo::exists(folderOf(kA) + QStringLiteral(".unusable")));
    // The failed state does not block another try. With the folder gone the model counts as
    // missing, so this prepare downloads it.
    ASSERT_TRUE(finished(service.prepare(kA)));
    EXPECT_EQ(runtime->downloads(), QStringList{kA});
    EXPECT_EQ(service.state(), State::ready(kA));
}

// A load failure moves the folder aside only when its files show damage: a truncated model (its
// size against the hub's listing) goes, an intact one that failed for another reason (memory)
// stays, so the user does not fetch it again.
TEST_F(TranscriptionServiceTest, OnlyADamagedModelIsSetAside) {
    // Writes a model file of the given size, four leading bytes and then zeros (1000 is 4 + 996),
    // and a listing that claims its own size. The two disagree only when the case wants damage.
    const auto writeModel = [](qint64 size, qint64 listed) {
        makePresent(kA);
        QFile file(folderOf(kA) + QStringLiteral("/ggml-small.bin"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("lmgg", 4) + QByteArray(size - 4, '\0'));
        file.close();
        QFile sizes(folderOf(kA) + QStringLiteral("/sizes.json"));
        EXPECT_TRUE(sizes.open(QIODevice::WriteOnly));
        sizes.write("{\"ggml-small.bin\":" + QByteArray::number(listed) + "}");
    };
    struct Case {
        const char* name;
        qint64 size, listed;
        bool setAside;
    } const cases[] = {
        {"intact", 4096, 4096, false},
        {"truncated", 1000, 4096, true},
        {"cut inside the header", 20, 4096, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both places, since a folder left by the previous case would decide the existence
        // checks of this one.
        QDir(folderOf(kA)).removeRecursively();
        QDir(folderOf(kA) + QStringLiteral(".unusable")).removeRecursively();
        writeModel(c.size, c.listed);
        // The message is the same in each case, so only the files on disk can make the difference.
        runtime->queueLoad({nullptr, QStringLiteral("failed to allocate buffer"), {}});
        ASSERT_TRUE(finished(service.prepare(kA)));
        EXPECT_EQ(service.state(),
                  State::failed(QStringLiteral("Model load failed: failed to allocate buffer")));
        EXPECT_EQ(QFileInfo::exists(folderOf(kA)), !c.setAside);
        EXPECT_EQ(QFileInfo::exists(folderOf(kA) + QStringLiteral(".unusable")), c.setAside);
    }
    // Each case found its folder present, and a failed load does not start a download on its own.
    EXPECT_TRUE(runtime->downloads().isEmpty());
}

TEST_F(TranscriptionServiceTest, FailedPrepareKeepsTheEarlierEngine) {
    makePresent(kA);
    const auto engineA = prepareWith(kA);
    // B is not on disk, so prepare has to download it, and that is what fails. The message still
    // gets the same prefix as a failed load.
    runtime->queueDownload({{}, {}, QStringLiteral("The model hub answered HTTP 503")});
    ASSERT_TRUE(finished(service.prepare(kB)));
    EXPECT_EQ(service.state(),
              State::failed(QStringLiteral("Model load failed: The model hub answered HTTP 503")));
    EXPECT_EQ(service.currentModelName(), kA);

    // The state is failed, yet A still transcribes: what counts is whether an engine is held, not
    // the state.
    EXPECT_FALSE(errorOf(service.transcribe(QStringLiteral("/tmp/x.wav"))));
    EXPECT_EQ(engineA->pathsSeen(), QStringList{QStringLiteral("/tmp/x.wav")});
}

TEST_F(TranscriptionServiceTest, NewestPrepareWinsAndLateReportsNeverMoveTheStateBack) {
    // A is still downloading when B is asked for; A's download ends, with progress, after B is ready.
    auto gate = std::make_shared<Gate>();
    runtime->queueDownload({gate, {0.4, 0.9}, {}});
    const QFuture<void> first = service.prepare(kA);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached(); }, 5000));

    makePresent(kB);
    auto engineB = std::make_shared<FakeWhisperEngine>();
    runtime->queueLoad({engineB, {}, {}});
    ASSERT_TRUE(finished(service.prepare(kB)));
    EXPECT_EQ(service.state(), State::ready(kB));
    gate->open();
    ASSERT_TRUE(finished(first));
    QTest::qWait(50);  // let any queued report run

    EXPECT_EQ(service.state(), State::ready(kB));
    EXPECT_EQ(service.currentModelName(), kB);
    EXPECT_EQ(runtime->loads().size(), 1u);  // the overtaken prepare did not load A
    EXPECT_EQ(states.back(), State::ready(kB));
    // A's first report at 0.0 is legitimate, as it came before B was asked for. Only 0.4 and 0.9,
    // sent after the gate opened, must not appear.
    for (const State& s : states)
        EXPECT_FALSE(s.kind == State::Kind::Downloading && s.modelName == kA && s.fraction > 0.0);

    // A failure that arrives after a newer prepare finished leaves the state alone.
    auto failGate = std::make_shared<Gate>();
    runtime->queueDownload({failGate, {}, QStringLiteral("offline")});
    const QFuture<void> doomed = service.prepare(QStringLiteral("openai_whisper-medium"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failGate->reached(); }, 5000));
    runtime->queueLoad({engineB, {}, {}});
    ASSERT_TRUE(finished(service.prepare(kB)));  // not ready any more (medium was asked for), so it loads again
    EXPECT_EQ(service.state(), State::ready(kB));
    test::LogCapture log;
    failGate->open();
    ASSERT_TRUE(finished(doomed));
    QTest::qWait(50);
    EXPECT_EQ(service.state(), State::ready(kB));
    // The overtaken failure is still logged, although the state ignores it.
    EXPECT_EQ(log.errors(), QStringList{QStringLiteral("Model load failed: offline")});
}

TEST_F(TranscriptionServiceTest, SwitchModelReleasesTheEngineFirst) {
    makePresent(kA);
    const auto engineA = prepareWith(kA);
    states.clear();
    // Switching to the model that is already ready does nothing, so the engine is not dropped and
    // loaded again.
    ASSERT_TRUE(finished(service.switchModel(kA)));
    EXPECT_TRUE(states.empty());

    auto gate = std::make_shared<Gate>();
    makePresent(kB);
    runtime->queueLoad({std::make_shared<FakeWhisperEngine>(), {}, gate});
    const QFuture<void> switching = service.switchModel(kB);
    // Checked without waiting: the old engine is given up before switchModel returns, while B's
    // load is still held by the gate. Two models are thus not held at once, but unlike with
    // prepare there is nothing to transcribe with meanwhile.
    EXPECT_FALSE(service.currentModelName());
    EXPECT_EQ(engineA.use_count(), 1);  // only the test holds A now
    const auto error = errorOf(service.transcribe(QStringLiteral("/tmp/x.wav")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::NotReady);
    gate->open();
    ASSERT_TRUE(finished(switching));
    EXPECT_EQ(service.state(), State::ready(kB));
}

TEST_F(TranscriptionServiceTest, DecodingOptionsFollowTheSettingsAndTheVocabulary) {
    makePresent(kA);
    const auto engine = prepareWith(kA);

    struct Case {
        const char* name;
        bool autoDetect;
        std::optional<QString> preferred;
        std::optional<QString> prompt;  // none: no vocabulary
        bool tokenizer;
        bool detect;
        std::optional<QString> language;
        // The fake tokenizer gives one token per character, so "V: A." becomes five tokens.
        std::vector<int> tokens;
    };
    const Case cases[] = {
        {"auto-detect wins over a stored language", true, QStringLiteral("de"), {}, true, true, {}, {}},
        {"preferred language", false, QStringLiteral("de"), {}, true, false, QStringLiteral("de"), {}},
        {"no language at all", false, {}, {}, true, false, {}, {}},
        {"vocabulary prompt", false, {}, QStringLiteral("V: A."), true, false, {}, {'V', ':', ' ', 'A', '.'}},
        {"empty vocabulary prompt", false, {}, QString(), true, false, {}, {}},
        {"no tokenizer", false, {}, QStringLiteral("V: A."), false, false, {}, {}},
    };
    for (const Case& c : cases) {
        PreferencesStore::shared().setAutoDetectLanguage(c.autoDetect);
        PreferencesStore::shared().setPreferredLanguage(c.preferred);
        // Set in each round, with null where there is no prompt, or the vocabulary of the previous
        // case would carry over.
        service.setVocabulary(c.prompt ? std::make_shared<FixedServicePrompt>(*c.prompt) : nullptr);
        // Without a tokenizer the prompt cannot become tokens; it is left out and the
        // transcription still succeeds.
        engine->hasTokenizer = c.tokenizer;
        ASSERT_FALSE(errorOf(service.transcribe(QStringLiteral("/tmp/x.wav")))) << c.name;
        // The engine is shared by all rounds, so the last entry belongs to this one.
        const WhisperDecodingOptions o = engine->optionsSeen().back();
        EXPECT_EQ(o.detectLanguage, c.detect) << c.name;
        EXPECT_EQ(o.language, c.language) << c.name;
        EXPECT_EQ(o.promptTokens, c.tokens) << c.name;
        EXPECT_EQ(o.task, WhisperDecodingOptions::Task::Transcribe);
        EXPECT_TRUE(o.withoutTimestamps);
        EXPECT_EQ(o.chunking, WhisperDecodingOptions::Chunking::VoiceActivity);
        EXPECT_FLOAT_EQ(o.temperatureIncrementOnFallback, 0.2f);
        EXPECT_EQ(o.temperatureFallbackCount, 5);
    }
}

TEST_F(TranscriptionServiceTest, EngineResultsBecomeOneOutputAndFailuresPassThrough) {
    makePresent(kA);
    const auto engine = prepareWith(kA);

    // The texts are joined with a space and only the ends of the whole are trimmed, hence the two
    // spaces before "Americans". The language is the first result's, "en", and the segments keep
    // their own spaces. The times are exact in binary, so they compare equal after going from
    // float to double.
    engine->results = std::vector<WhisperResult>{
        {QStringLiteral(" And so my fellow "),
         QStringLiteral("en"),
         {{0.0f, 2.5f, QStringLiteral(" And so my fellow")}}},
        {QStringLiteral("Americans\n"), QStringLiteral("de"), {{2.5f, 3.25f, QStringLiteral(" Americans")}}},
    };
    QFuture<TranscriptionOutput> done = service.transcribe(QStringLiteral("/tmp/x.wav"));
    ASSERT_FALSE(errorOf(done));
    EXPECT_EQ(done.result(), (TranscriptionOutput{QStringLiteral("And so my fellow  Americans"),
                                                  QStringLiteral("en"),
                                                  {{0.0, 2.5, QStringLiteral(" And so my fellow")},
                                                   {2.5, 3.25, QStringLiteral(" Americans")}}}));

    // No results at all is a success with an empty output, not an error.
    engine->results = std::vector<WhisperResult>{};
    done = service.transcribe(QStringLiteral("/tmp/x.wav"));
    ASSERT_FALSE(errorOf(done));
    EXPECT_EQ(done.result(), TranscriptionOutput{});

    engine->results.reset();
    engine->error = QStringLiteral("Cannot read audio file /tmp/x.wav: not a WAV file");
    const auto error = errorOf(service.transcribe(QStringLiteral("/tmp/x.wav")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TranscriptionError::Kind::Engine);
    // The engine's message arrives unchanged, without the prefix that load failures get.
    EXPECT_EQ(error->description(), engine->error);
    EXPECT_EQ(service.state(), State::ready(kA));  // transcription never changes the state
}

}  // namespace
}  // namespace tv
