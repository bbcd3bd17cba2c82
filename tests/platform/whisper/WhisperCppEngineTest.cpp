// The whisper.cpp engine on the vocabulary-only fixture models (no weights: the decoder runs for
// real but produces no meaningful text, so these tests check shapes, not words) and the real
// Silero speech-activity model on jfk.wav.
#include "platform/llm/EngineLog.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppParams.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/WhisperStreamLoop.h"
#include "support/FakeWhisper.h"
#include "support/Fixtures.h"
#include "support/LoopbackHubServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace tv {
namespace {


// The model folder is named after this string, while the ggml file inside it is ggml-tiny.en.bin;
// the store derives both from the name.
const QString kModel = QStringLiteral("openai_whisper-tiny.en");

// A segment may not end before it starts, nor start before the one in front of it. Overlap passes,
// as in 0 to 3 s followed by 2 to 5 s, and so does an empty list.
bool segmentsInOrder(const std::vector<WhisperSegment>& segments) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].start > segments[i].end) return false;
        if (i > 0 && segments[i].start < segments[i - 1].start) return false;
    }
    return true;
}

class WhisperCppEngineTest : public ::testing::Test {
protected:
    // A model folder as a completed download leaves it.
    QString installModel(const QString& model, const QString& fixtureModel, const QString& fixtureVad) {
        // Folder and file names come from the store, as the engine looks for them there. The
        // speech-activity model lies beside the main one under a fixed name, whatever the model.
        const QString folder = WhisperModelStore::modelFolder(base.path(), model);
        QDir().mkpath(folder);
        QFile::copy(fixtureModel, folder + QLatin1Char('/') + WhisperModelStore::ggmlFileName(model));
        QFile::copy(fixtureVad,
                    folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName));
        return folder;
    }
    // An empty folder argument stands for a model that was never downloaded; the failure test
    // relies on that.
    WhisperEngineConfig config(const QString& folder, const QString& model = kModel) {
        WhisperEngineConfig c;
        c.modelName = model;
        c.downloadBase = base.path();
        c.modelFolder = folder;
        return c;
    }

    QTemporaryDir base;
    WhisperCppRuntime runtime;
};

TEST_F(WhisperCppEngineTest, LoadsAModelFolderAndTranscribesAFileIntoOrderedSegments) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    const auto engine = runtime.createEngine(config(installModel(kModel, model, vad)), &error);
    ASSERT_TRUE(engine) << qPrintable(error);

    // Fatal, because the lines below dereference the tokenizer.
    ASSERT_NE(engine->tokenizer(), nullptr);
    EXPECT_FALSE(engine->tokenizer()->encode(QStringLiteral("Vocabulary: Talvaron, Manila.")).empty());
    // Empty text must give no tokens at all, not a start or end marker, or an empty vocabulary
    // would still make a prompt.
    EXPECT_TRUE(engine->tokenizer()->encode(QString()).empty());

    // With and without splitting at speech, the file has to come back as one result whose segments
    // run on in order.
    for (const auto chunking :
         {WhisperDecodingOptions::Chunking::VoiceActivity, WhisperDecodingOptions::Chunking::None}) {
        WhisperDecodingOptions options;
        options.chunking = chunking;
        options.promptTokens = engine->tokenizer()->encode(QStringLiteral("Vocabulary: Talvaron."));
        const auto results = engine->transcribe(jfk, options, &error);
        ASSERT_TRUE(results) << qPrintable(error);
        ASSERT_EQ(results->size(), 1u);
        EXPECT_EQ(results->front().language, QStringLiteral("en"));
        EXPECT_TRUE(segmentsInOrder(results->front().segments));
    }

    // The path has to appear in the message, since the caller gets no other hint which file
    // failed.
    EXPECT_FALSE(engine->transcribe(base.filePath(QStringLiteral("missing.wav")), {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.wav")));
}

// A stop cuts the running live decoding short and decodes again: the cut one must not first
// finish its encoder.
TEST_F(WhisperCppEngineTest, AnAbortStopsTheEncoderMidwayAndLeavesTheContextUsable) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    // Loads the bare file with two threads and no speech-activity model; the test calls
    // whisper.cpp on the context itself.
    const auto engine = WhisperCppRuntime::loadModelFile(model, QString(), 2, {}, &error);
    ASSERT_TRUE(engine) << qPrintable(error);
    const auto audio = WavAudio::readMono16k(jfk, &error);
    ASSERT_TRUE(audio) << qPrintable(error);

    // Set from the start, so the first time the callback is asked it already says stop.
    std::atomic_bool abort{true};
    int calls = 0;
    // whisper.cpp takes a plain function pointer, so the lambda below cannot capture. Its state
    // travels through this struct as user data, which has to outlive every run that uses the
    // callback.
    struct Flag {
        std::atomic_bool* abort;
        int* calls;
    } flag{&abort, &calls};
    ASSERT_TRUE(WhisperCppRuntime::withContext(*engine, [&](whisper_context* ctx) {
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = 2;
        params.print_progress = false;
        params.abort_callback = [](void* data) {
            auto* f = static_cast<Flag*>(data);
            ++*f->calls;
            return f->abort->load();
        };
        params.abort_callback_user_data = &flag;

        // Without the reset, encode_ms could include work done before this run.
        whisper_reset_timings(ctx);
        // The flag is a local of this test, so the thread's pointer to it is taken back as soon as
        // the cut run returns.
        EngineLog::setAbortFlagForThisThread(&abort);
        EXPECT_NE(whisper_full(ctx, params, audio->data(), int(audio->size())), 0);
        EngineLog::setAbortFlagForThisThread(nullptr);
        // whisper_get_timings allocates its result and leaves it to the caller to free.
        const std::unique_ptr<whisper_timings> cut(whisper_get_timings(ctx));
        ASSERT_TRUE(cut);
        // The encoder's time is added only when it completes, so zero means it was cut midway. The
        // count of calls then shows that the callback was really asked, and that the run did not
        // fail for another reason.
        EXPECT_EQ(cut->encode_ms, 0.0f) << "the encoder ran to its end before the abort was heard";
        EXPECT_GT(calls, 0);

        // The cut graph leaves neither the scheduler broken nor its callback behind.
        abort = false;
        // The same context and the same callback, which now lets the run through.
        EXPECT_EQ(whisper_full(ctx, params, audio->data(), int(audio->size())), 0);
        // The flag is raised while the callback is taken out of the parameters. If the context had
        // kept the callback from the run before, it would read true and cut this run, so success
        // shows that it is gone.
        abort = true;
        params.abort_callback = nullptr;
        params.abort_callback_user_data = nullptr;
        EXPECT_EQ(whisper_full(ctx, params, audio->data(), int(audio->size())), 0);
        // No reset since the cut run: the time comes from the two runs that completed.
        const std::unique_ptr<whisper_timings> whole(whisper_get_timings(ctx));
        EXPECT_GT(whole->encode_ms, 0.0f);
    }));
}

TEST_F(WhisperCppEngineTest, ConstructionFailuresNameTheirCause) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    // A folder that exists but holds no model file, as opposed to the row where no folder is
    // given.
    const QString empty = WhisperModelStore::modelFolder(base.path(), QStringLiteral("openai_whisper-base"));
    QDir().mkpath(empty);
    const QString corrupt =
        WhisperModelStore::modelFolder(base.path(), QStringLiteral("openai_whisper-small"));
    QDir().mkpath(corrupt);
    QFile junk(corrupt + QStringLiteral("/ggml-small.bin"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Junk under the right file name passes the check that the file exists and fails only when
    // whisper.cpp parses it.
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    struct Case {
        WhisperEngineConfig config;
        const char* fragment;
    };
    // Each row gets one step further than the row before: an unknown name, a known name without a
    // folder, a folder without the file, a file that does not load. The unknown name is given a
    // folder that exists, so the name alone must be what stops it.
    const Case cases[] = {
        {config(empty, QStringLiteral("large")), "Unknown Whisper model"},
        {config({}, QStringLiteral("openai_whisper-medium")), "not downloaded"},
        {config(empty, QStringLiteral("openai_whisper-base")), "Model file missing"},
        {config(corrupt, QStringLiteral("openai_whisper-small")), "Could not load"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(runtime.createEngine(c.config, &error)) << c.fragment;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.fragment))) << qPrintable(error);
    }
}

TEST(WhisperCppParamsTest, DecodingOptionsMapOntoFullParams) {
    WhisperDecodingOptions options;  // the batch values
    options.promptTokens = {11, 22, 33};
    {
        // The parameters hold raw pointers for the language, the prompt and the model path, so
        // they are read only while this object lives.
        WhisperCppFullParams full(options, 3, QStringLiteral("/m/vad.bin"));
        const whisper_full_params& p = full.params;
        EXPECT_EQ(p.n_threads, 3);
        EXPECT_FALSE(p.translate);
        EXPECT_TRUE(p.no_context);  // a dictation never conditions on the one before
        EXPECT_TRUE(p.no_timestamps);
        EXPECT_FALSE(p.detect_language);
        EXPECT_STREQ(p.language, "en");  // no language given: the engine's default
        EXPECT_FLOAT_EQ(p.temperature, 0.0f);
        // With a start at 0 and steps of 0.2, whisper.cpp may try a failed window again at 0.2,
        // 0.4 and so on up to 1.0: six attempts at the most.
        EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
        EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
        EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
        EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
        EXPECT_EQ(p.greedy.best_of, 5);
        EXPECT_FALSE(p.suppress_blank);
        EXPECT_FALSE(p.print_special);
        // Fatal, since the next line reads the third token.
        ASSERT_EQ(p.prompt_n_tokens, 3);
        EXPECT_EQ(p.prompt_tokens[2], 33);
        EXPECT_TRUE(p.vad);
        EXPECT_STREQ(p.vad_model_path, "/m/vad.bin");
    }

    // A row changes the batch options in one respect, and the predicate checks only the fields
    // that this change should move.
    struct Case {
        const char* name;
        std::function<void(WhisperDecodingOptions&)> change;
        std::function<bool(const whisper_full_params&)> holds;
        // Rows that leave this out have a speech-activity model. The row that passes an empty path
        // keeps its chunking option, yet detection must be off, as there is no model to run it.
        QString vad = QStringLiteral("/m/vad.bin");
    };
    // In the first row auto-detection has to win over the language set beside it. It is asked for
    // as the language "auto"; detect_language stays false because whisper.cpp stops after naming
    // the language when that is set.
    const Case cases[] = {
        {"auto-detect",
         [](auto& o) {
             o.detectLanguage = true;
             o.language = QStringLiteral("de");
         },
         [](const auto& p) { return std::string(p.language) == "auto" && !p.detect_language; }},
        {"preferred language", [](auto& o) { o.language = QStringLiteral("zh"); },
         [](const auto& p) { return std::string(p.language) == "zh"; }},
        {"timestamps", [](auto& o) { o.withoutTimestamps = false; },
         [](const auto& p) { return !p.no_timestamps; }},
        {"no fallback", [](auto& o) { o.temperatureFallbackCount = 0; },
         [](const auto& p) { return p.temperature_inc == 0.0f; }},
        {"no chunking", [](auto& o) { o.chunking = WhisperDecodingOptions::Chunking::None; },
         [](const auto& p) { return !p.vad && p.vad_model_path == nullptr; }},
        {"no speech-activity model", [](auto&) {}, [](const auto& p) { return !p.vad; }, QString()},
        {"no prompt", [](auto& o) { o.promptTokens.clear(); },
         [](const auto& p) { return p.prompt_tokens == nullptr && p.prompt_n_tokens == 0; }},
        {"translate", [](auto& o) { o.task = WhisperDecodingOptions::Task::Translate; },
         [](const auto& p) { return p.translate; }},
    };
    for (const Case& c : cases) {
        // Changed on a copy, so that no row sees the change of another.
        WhisperDecodingOptions changed = options;
        c.change(changed);
        WhisperCppFullParams full(changed, 1, c.vad);
        EXPECT_TRUE(c.holds(full.params)) << c.name;
    }
}

TEST(WhisperCppParamsTest, EncoderContextCoversTheWholeWindowInBlocksOf256) {
    struct Case {
        double seconds;
        int frames;  // 0: the model's whole context
    };
    // 320 samples a frame; at least 512 frames; 1500 frames is the model's whole 30 s.
    const Case cases[] = {
        {0.0, 512},   {0.5, 512},  {10.24, 512}, {10.2401, 768}, {15.36, 768},
        {20.5, 1280}, {25.6, 1280}, {25.62, 0},  {30.0, 0},      {45.0, 0},
    };
    for (const Case& c : cases) {
        // Rounded to the nearest sample. 10.24 s is 163840 samples, exactly 512 frames; 10.2401 s
        // is 163842, which needs a 513th frame and so the next block, 768. 25.62 s needs 1281
        // frames, and the next block, 1536, is past the model's 1500, hence 0.
        const auto samples = std::size_t(c.seconds * 16000.0 + 0.5);
        const int frames = encoderContextFor(samples, 1500);
        EXPECT_EQ(frames, c.frames) << c.seconds << " s";
        // 0 means the whole context and is no frame count, so the coverage check would fail on it
        // wrongly.
        if (frames > 0) {
            EXPECT_GE(std::size_t(frames) * 320, samples) << "audio past the context is lost";
        }
    }
    // Even the smallest window of 512 frames is larger than 448.
    EXPECT_EQ(encoderContextFor(16000, 448), 0);  // a smaller model's context is its whole
}

class WhisperDownloadTest : public WhisperCppEngineTest {
protected:
    // The endpoint is read from the environment, which the whole process shares. It is removed
    // again afterwards, so that no later test asks a server that has gone. As a member, the hub is
    // up before SetUp and until after TearDown.
    void SetUp() override { ::setenv("HF_ENDPOINT", hub.endpoint().toUtf8().constData(), 1); }
    void TearDown() override { ::unsetenv("HF_ENDPOINT"); }
    test::LoopbackHubServer hub;
};

TEST_F(WhisperDownloadTest, ModelFolderAppearsOnlyWhenTheDownloadIsComplete) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    const QString repo = QString::fromLatin1(WhisperModelStore::kRepository);
    // Both names serve the same bytes: the test is about files arriving whole, and only the file
    // name tells the two models apart.
    hub.addFileFromDisk(repo, QStringLiteral("ggml-tiny.en.bin"), model);
    hub.addFileFromDisk(repo, QStringLiteral("ggml-tiny.bin"), model);
    hub.addFileFromDisk(QString::fromLatin1(WhisperModelStore::kVadRepository),
                        QString::fromLatin1(WhisperModelStore::kVadFileName), vad);

    // Cut off halfway: no folder under the model's name, so it is not "present".
    hub.cutAfter(QStringLiteral("ggml-tiny.bin"), QFileInfo(model).size() / 2);
    QString error;
    EXPECT_FALSE(
        runtime.downloadModel(QStringLiteral("openai_whisper-tiny"), base.path(), repo, {}, nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    // Looked up by the same call that decides whether a model is present, so a partial download
    // counts as none.
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), QStringLiteral("openai_whisper-tiny")));

    std::vector<double> progress;
    const auto folder = runtime.downloadModel(
        kModel, base.path(), repo, [&](double f) { progress.push_back(f); }, nullptr, &error);
    ASSERT_TRUE(folder) << qPrintable(error);
    EXPECT_EQ(*folder, WhisperModelStore::modelFolder(base.path(), kModel));
    // The sibling folder with this suffix must be gone once the model stands under its own name.
    EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral(".download")));
    EXPECT_EQ(QFileInfo(*folder + QStringLiteral("/ggml-tiny.en.bin")).size(), QFileInfo(model).size());
    EXPECT_TRUE(
        QFileInfo::exists(*folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName)));
    ASSERT_FALSE(progress.empty());
    // Progress may pause but never fall back, although two files are fetched, and it ends at
    // exactly 1.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Sizes alone would not show that the files are usable, so the engine is created from the
    // downloaded folder.
    EXPECT_TRUE(runtime.createEngine(config(*folder), &error)) << qPrintable(error);
}

// A folder under the model's name that another tool left without the ggml file is not the
// model: it is set aside and the model fetched in its place.
TEST_F(WhisperDownloadTest, AFolderWithoutTheModelFileIsSetAsideAndTheModelFetched) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    const QString repo = QString::fromLatin1(WhisperModelStore::kRepository);
    hub.addFileFromDisk(repo, QStringLiteral("ggml-tiny.en.bin"), model);
    hub.addFileFromDisk(QString::fromLatin1(WhisperModelStore::kVadRepository),
                        QString::fromLatin1(WhisperModelStore::kVadFileName), vad);
    const QString target = WhisperModelStore::modelFolder(base.path(), kModel);
    ASSERT_TRUE(QDir().mkpath(target));
    QFile readme(target + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    // Checks the starting point: the folder exists, but is not taken for the model.
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), kModel));

    QString error;
    const auto folder = runtime.downloadModel(kModel, base.path(), repo, {}, nullptr, &error);
    ASSERT_TRUE(folder) << qPrintable(error);
    EXPECT_EQ(*folder, target);
    EXPECT_EQ(QFileInfo(target + QStringLiteral("/ggml-tiny.en.bin")).size(), QFileInfo(model).size());
    // What the other tool left is moved to a sibling folder and not deleted.
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".unusable/README.md")));
    EXPECT_EQ(WhisperModelStore::locateExistingModel(base.path(), kModel), target);
}

// Records the windows it is given and names each as one segment.
class WindowRecorder final : public WindowDecoder {
public:
    std::optional<DecodedWindow> decode(const std::vector<float>& samples, const WhisperDecodingOptions&,
                                        const std::atomic_bool*, QString*) override {
        DecodedWindow window;
        // Times count from the start of the window: 32000 samples give a segment from 0 to 2 s.
        // The stream loop has to shift them to the place of the window in the recording.
        window.segments.push_back(
            {0.0f, float(samples.size()) / 16000.0f, QStringLiteral(" w%1").arg(count++)});
        return window;
    }
    int count = 0;
};

// jfk.wav and the real Silero detector.
class WhisperLiveTest : public ::testing::Test {
protected:
    // Keeps the model's path and the samples in members, as the macro's variables end with this
    // method.
    void SetUp() override {
        TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
        TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
        vadModel = vad;
        QString error;
        const auto samples = WavAudio::readMono16k(jfk, &error);
        ASSERT_TRUE(samples) << qPrintable(error);
        audio = *samples;
    }
    // A new detector for each call, since the stream loop takes ownership of the one it is given.
    std::unique_ptr<SpeechDetector> detector() {
        QString error;
        auto made = WhisperCppRuntime::openSpeechDetector(vadModel, 2, 0.3f, &error);
        EXPECT_TRUE(made) << qPrintable(error);
        return made;
    }
    QString vadModel;
    std::vector<float> audio;
};

TEST_F(WhisperLiveTest, SileroSplitsJfkIntoUtterancesThatAreConfirmedAsTheyEnd) {
    QString error;
    // The local variable hides the method of the same name, hence the "this".
    auto detector = this->detector();
    ASSERT_TRUE(detector);

    // The callback runs while the loop streams on another thread, and the list may move in memory
    // as it grows, so both sides take the lock.
    std::mutex mutex;
    std::vector<WhisperStreamState> states;
    WhisperLiveOptions options;
    options.onStateChange = [&](const WhisperStreamState&, const WhisperStreamState& s) {
        std::lock_guard lock(mutex);
        states.push_back(s);
    };
    WhisperStreamLoop loop(std::make_unique<WindowRecorder>(), std::move(detector),
                           std::make_unique<test::ScriptedAudioSource>(audio), options);
    bool ok = false;
    // startStreaming returns only after a stop, so it needs a thread of its own. Its result and
    // the error text are read after the join.
    std::thread streaming([&] { ok = loop.startStreaming(&error); });
    // Generous: a loaded two-core machine runs the detector slowly, and only a hang should fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool gotState = false;
    std::vector<WhisperSegment> liveConfirmed;
    std::size_t liveUnconfirmed = 0;
    while (!gotState && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (!states.empty()) {
                gotState = true;
                // Copied under the lock: this is the live picture, to be compared later with the
                // one after the stop.
                liveConfirmed = states.back().confirmedSegments;
                liveUnconfirmed = states.back().unconfirmedSegments.size();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stop first, then join, or the join would wait for a stream that nobody ends. The fatal
    // checks come after both, because returning from the test with a running std::thread would
    // terminate the program.
    loop.stopStreaming();
    streaming.join();
    ASSERT_TRUE(gotState) << "no state reported while streaming";
    ASSERT_TRUE(ok) << qPrintable(error);
    // The speech still running at the end of the audio is only a hypothesis.
    EXPECT_EQ(liveUnconfirmed, 1u);

    // The utterances that ended in silence were confirmed while streaming; the first starts
    // close to the speech at 0.3 s.
    ASSERT_GE(liveConfirmed.size(), 2u);
    // The recorder starts every segment at 0 s of its window, so this also checks the shift to
    // recording time.
    EXPECT_NEAR(liveConfirmed.front().start, 0.1, 0.15);
    const auto& final = states.back();
    // Fatal and ahead of the comparison, which reads as many segments from the final list as the
    // live one has. What was confirmed live has to be the beginning of the final list, unchanged.
    ASSERT_GT(final.confirmedSegments.size(), liveConfirmed.size());
    EXPECT_TRUE(std::equal(liveConfirmed.begin(), liveConfirmed.end(), final.confirmedSegments.begin()));
    EXPECT_TRUE(final.unconfirmedSegments.empty());
    EXPECT_TRUE(segmentsInOrder(final.confirmedSegments));
    for (std::size_t i = 1; i < final.confirmedSegments.size(); ++i)
        EXPECT_GE(final.confirmedSegments[i].start,
                  final.confirmedSegments[i - 1].end);  // no audio decoded twice
    // The recording lasts 11 s, so the speech that was only a hypothesis has been confirmed by the
    // stop.
    EXPECT_GT(final.confirmedSegments.back().end, 10.5f);
    EXPECT_EQ(loop.capturedSamples(), audio);
}

// Names each 0.1 s block of jfk.wav whose middle lies in the window it is given ("b<index>"),
// one segment a second, so that every word traces back to its audio.
class JfkBlockNamer final : public WindowDecoder {
public:
    // Keeps a reference, so the samples have to outlive the namer. The tests pass the fixture's
    // member.
    explicit JfkBlockNamer(const std::vector<float>& audio) : audio_(audio) {}

    // Works only on windows cut unchanged from the recording, since it finds them by comparing
    // samples. A window that is found nowhere is an error, so altered audio cannot pass unnoticed.
    std::optional<DecodedWindow> decode(const std::vector<float>& samples, const WhisperDecodingOptions&,
                                        const std::atomic_bool*, QString* error) override {
        const auto at = locate(samples);
        if (!at) {
            *error = QStringLiteral("window not found in jfk.wav");
            return std::nullopt;
        }
        DecodedWindow window;
        // The first block whose middle is not before the window. For a window at sample 2000 this
        // gives (2000 - 800 + 1599) / 1600 = 1, whose middle is 2400. Up to sample 800 it is block
        // 0, and the subtraction, which would wrap around, is not reached.
        const std::size_t first = *at <= kBlock / 2 ? 0 : (*at - kBlock / 2 + kBlock - 1) / kBlock;
        // A middle exactly at the end belongs to the next window, so two windows that meet share
        // no block and lose none.
        for (std::size_t b = first; b * kBlock + kBlock / 2 < *at + samples.size(); ++b) {
            // Counted from the window's start, and 0 for a block that begins before it. In a
            // window at sample 2000, block 1 starts at 0 s and block 2 at 1200 / 16000 = 0.075 s.
            const float start = float(double(b * kBlock - std::min(b * kBlock, *at)) / 16000.0);
            // A block at least a second after the current segment's start opens a new one; the
            // others add their name to the segment and push its end out.
            if (window.segments.empty() || start >= window.segments.back().start + 1.0f)
                window.segments.push_back({start, start, {}});
            window.segments.back().text += QStringLiteral(" b%1").arg(b);
            window.segments.back().end = start + 0.1f;
        }
        return window;
    }
    // 0.1 s at 16 kHz.
    static constexpr std::size_t kBlock = 1600;

private:
    // Returns the first place where the beginning of the window matches. Comparing at most 4000
    // samples, a quarter of a second, keeps the search short. A window longer than the recording
    // is never found.
    std::optional<std::size_t> locate(const std::vector<float>& samples) const {
        const std::size_t probe = std::min<std::size_t>(samples.size(), 4000);
        for (std::size_t at = 0; at + samples.size() <= audio_.size(); ++at)
            if (std::equal(samples.begin(), samples.begin() + std::ptrdiff_t(probe), audio_.begin() + std::ptrdiff_t(at)))
                return at;
        return std::nullopt;
    }
    const std::vector<float>& audio_;
};

// Block names begin with a space, so the empty part in front of it is skipped.
QStringList words(const std::vector<WhisperSegment>& segments) {
    QStringList out;
    for (const WhisperSegment& s : segments) out += s.text.split(u' ', Qt::SkipEmptyParts);
    return out;
}

TEST_F(WhisperLiveTest, StreamedWordsOfJfkHoldEveryBatchWordInOrderAfterAStopMidSpeech) {
    QString error;
    // The batch words: the blocks in the speech the detector finds in the whole file.
    auto batchDetector = detector();
    ASSERT_TRUE(batchDetector);
    const auto spans = batchDetector->detect(audio, &error);
    ASSERT_TRUE(spans && !spans->empty()) << qPrintable(error);
    QStringList batch;
    for (const SpeechSpan& span : *spans) {
        JfkBlockNamer namer(audio);
        // A span may end past the last sample, so its end is clipped before it is used as an
        // iterator.
        const std::vector<float> piece(audio.begin() + std::ptrdiff_t(span.start),
                                       audio.begin() + std::ptrdiff_t(std::min(span.end, audio.size())));
        const auto window = namer.decode(piece, {}, nullptr, &error);
        ASSERT_TRUE(window) << qPrintable(error);
        // Only the names are gathered. The times count from the start of each span and would not
        // compare with streamed ones.
        batch += words(window->segments);
    }

    // Streamed a second at a time, each in turn with a pass, and stopped as the last second
    // arrives: the last words are still an utterance going on, so only the pass at stop can
    // settle them. Midway, passes confirm the start of an utterance that goes on.
    std::mutex mutex;
    // Only the latest state is kept: confirmed segments stay in it, so the last one has all the
    // words.
    WhisperStreamState last;
    WhisperLiveOptions options;
    options.onStateChange = [&](const WhisperStreamState&, const WhisperStreamState& s) {
        std::lock_guard lock(mutex);
        last = s;
    };
    auto source = std::make_unique<test::ScriptedAudioSource>(audio, 16000, 150);
    // The source moves into the loop below. This pointer stays valid as long as the loop does, and
    // is used to ask whether the audio has run out.
    const test::ScriptedAudioSource* feed = source.get();
    // The stream gets a detector of its own, separate from the one that read the whole file.
    auto streamDetector = detector();
    ASSERT_TRUE(streamDetector);
    WhisperStreamLoop loop(std::make_unique<JfkBlockNamer>(audio), std::move(streamDetector), std::move(source),
                           options);
    bool ok = false;
    std::thread streaming([&] { ok = loop.startStreaming(&error); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polled every millisecond so that the stop follows closely on the last samples. The deadline
    // only ends a run that hangs.
    while (!feed->finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop.stopStreaming();
    streaming.join();
    ASSERT_TRUE(ok) << qPrintable(error);

    // Read without the lock, as the streaming thread has been joined.
    const QStringList streamed = words(last.confirmedSegments);
    EXPECT_TRUE(last.unconfirmedSegments.empty());
    // The number after the "b" is the block's index, so strictly rising numbers rule out both a
    // swap and a repeat, as in b12 followed by b12.
    for (qsizetype i = 1; i < streamed.size(); ++i)
        EXPECT_LT(streamed[i - 1].mid(1).toInt(), streamed[i].mid(1).toInt()) << "out of order or twice";
    // Missing words are collected first, so that a failure lists all of them. Extra streamed words
    // are allowed: the live windows may reach further into the silence than the batch spans.
    QStringList lost;
    for (const QString& w : batch)
        if (!streamed.contains(w)) lost += w;
    EXPECT_TRUE(lost.isEmpty()) << "lost: " << qPrintable(lost.join(u' ')) << "\nstreamed: "
                                << qPrintable(streamed.join(u' '));
    // The last batch word is the one a stop in the middle of speech would lose first.
    EXPECT_TRUE(streamed.contains(batch.back()));
}

TEST_F(WhisperCppEngineTest, LiveTranscriberOnTheRealEngineStreamsWithoutError) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    const auto engine = runtime.createEngine(config(installModel(kModel, model, vad)), &error);
    ASSERT_TRUE(engine) << qPrintable(error);
    const auto audio = WavAudio::readMono16k(jfk, &error);

    // Needs no lock here, because it is read only after the join.
    std::vector<WhisperStreamState> states;
    WhisperLiveOptions options;
    options.decoding.withoutTimestamps = false;
    options.decoding.chunking = WhisperDecodingOptions::Chunking::None;
    options.onStateChange = [&](const WhisperStreamState&, const WhisperStreamState& s) {
        states.push_back(s);
    };
    // Half a second of audio at a time, 8000 samples.
    auto live = engine->makeLiveTranscriber(
        options, std::make_unique<test::ScriptedAudioSource>(*audio, 8000, 1), &error);
    ASSERT_TRUE(live) << qPrintable(error);
    bool ok = false;
    std::thread streaming([&] { ok = live->startStreaming(&error); });
    // A fixed time and no wait for a state: on a slow machine the list may still be empty, and
    // then the order check below has nothing to look at. What the test requires is a stream that
    // ends without an error and has kept audio.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    live->stopStreaming();
    streaming.join();
    ASSERT_TRUE(ok) << qPrintable(error);
    for (const auto& s : states) EXPECT_TRUE(segmentsInOrder(s.confirmedSegments));
    EXPECT_FALSE(live->capturedSamples().empty());
}

}  // namespace
}  // namespace tv
