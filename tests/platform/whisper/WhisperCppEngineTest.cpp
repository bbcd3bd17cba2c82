// The whisper.cpp engine on the vocabulary-only fixture models (no weights: the decoder runs for
// real but produces no meaningful text, so these tests check shapes, not words) and the real
// Silero speech-activity model on jfk.wav.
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

#include <cstdlib>
#include <thread>

namespace tv {
namespace {


const QString kModel = QStringLiteral("openai_whisper-tiny.en");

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
        const QString folder = WhisperModelStore::modelFolder(base.path(), model);
        QDir().mkpath(folder);
        QFile::copy(fixtureModel, folder + QLatin1Char('/') + WhisperModelStore::ggmlFileName(model));
        QFile::copy(fixtureVad,
                    folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName));
        return folder;
    }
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

    ASSERT_NE(engine->tokenizer(), nullptr);
    EXPECT_FALSE(engine->tokenizer()->encode(QStringLiteral("Vocabulary: Talvaron, Manila.")).empty());
    EXPECT_TRUE(engine->tokenizer()->encode(QString()).empty());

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

    EXPECT_FALSE(engine->transcribe(base.filePath(QStringLiteral("missing.wav")), {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.wav")));
}

TEST_F(WhisperCppEngineTest, ConstructionFailuresNameTheirCause) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    const QString empty = WhisperModelStore::modelFolder(base.path(), QStringLiteral("openai_whisper-base"));
    QDir().mkpath(empty);
    const QString corrupt =
        WhisperModelStore::modelFolder(base.path(), QStringLiteral("openai_whisper-small"));
    QDir().mkpath(corrupt);
    QFile junk(corrupt + QStringLiteral("/ggml-small.bin"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    struct Case {
        WhisperEngineConfig config;
        const char* fragment;
    };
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
        WhisperCppFullParams full(options, 3, QStringLiteral("/m/vad.bin"));
        const whisper_full_params& p = full.params;
        EXPECT_EQ(p.n_threads, 3);
        EXPECT_FALSE(p.translate);
        EXPECT_TRUE(p.no_context);  // a dictation never conditions on the one before
        EXPECT_TRUE(p.no_timestamps);
        EXPECT_FALSE(p.detect_language);
        EXPECT_STREQ(p.language, "en");  // no language given: the engine's default
        EXPECT_FLOAT_EQ(p.temperature, 0.0f);
        EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
        EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
        EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
        EXPECT_FLOAT_EQ(p.no_speech_thold, 0.6f);
        EXPECT_EQ(p.greedy.best_of, 5);
        EXPECT_FALSE(p.suppress_blank);
        EXPECT_FALSE(p.print_special);
        ASSERT_EQ(p.prompt_n_tokens, 3);
        EXPECT_EQ(p.prompt_tokens[2], 33);
        EXPECT_TRUE(p.vad);
        EXPECT_STREQ(p.vad_model_path, "/m/vad.bin");
    }

    struct Case {
        const char* name;
        std::function<void(WhisperDecodingOptions&)> change;
        std::function<bool(const whisper_full_params&)> holds;
        QString vad = QStringLiteral("/m/vad.bin");
    };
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
        WhisperDecodingOptions changed = options;
        c.change(changed);
        WhisperCppFullParams full(changed, 1, c.vad);
        EXPECT_TRUE(c.holds(full.params)) << c.name;
    }
}

class WhisperDownloadTest : public WhisperCppEngineTest {
protected:
    void SetUp() override { ::setenv("HF_ENDPOINT", hub.endpoint().toUtf8().constData(), 1); }
    void TearDown() override { ::unsetenv("HF_ENDPOINT"); }
    test::LoopbackHubServer hub;
};

TEST_F(WhisperDownloadTest, ModelFolderAppearsOnlyWhenTheDownloadIsComplete) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    const QString repo = QString::fromLatin1(WhisperModelStore::kRepository);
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
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), QStringLiteral("openai_whisper-tiny")));

    std::vector<double> progress;
    const auto folder = runtime.downloadModel(
        kModel, base.path(), repo, [&](double f) { progress.push_back(f); }, nullptr, &error);
    ASSERT_TRUE(folder) << qPrintable(error);
    EXPECT_EQ(*folder, WhisperModelStore::modelFolder(base.path(), kModel));
    EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral(".download")));
    EXPECT_EQ(QFileInfo(*folder + QStringLiteral("/ggml-tiny.en.bin")).size(), QFileInfo(model).size());
    EXPECT_TRUE(
        QFileInfo::exists(*folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName)));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    EXPECT_TRUE(runtime.createEngine(config(*folder), &error)) << qPrintable(error);
}

// Records the windows it is given and names each as one segment.
class WindowRecorder final : public WindowDecoder {
public:
    std::optional<DecodedWindow> decode(const std::vector<float>& samples, const WhisperDecodingOptions&,
                                        const std::atomic_bool*, QString*) override {
        DecodedWindow window;
        window.segments.push_back(
            {0.0f, float(samples.size()) / 16000.0f, QStringLiteral(" w%1").arg(count++)});
        return window;
    }
    int count = 0;
};

TEST(WhisperLiveTest, SileroSplitsJfkIntoUtterancesThatAreConfirmedAsTheyEnd) {
    TV_REQUIRE_FIXTURE(vadModel, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    const auto audio = WavAudio::readMono16k(jfk, &error);
    ASSERT_TRUE(audio) << qPrintable(error);
    auto detector = WhisperCppRuntime::openSpeechDetector(vadModel, 2, 0.3f, &error);
    ASSERT_TRUE(detector) << qPrintable(error);

    std::mutex mutex;
    std::vector<WhisperStreamState> states;
    WhisperLiveOptions options;
    options.onStateChange = [&](const WhisperStreamState&, const WhisperStreamState& s) {
        std::lock_guard lock(mutex);
        states.push_back(s);
    };
    WhisperStreamLoop loop(std::make_unique<WindowRecorder>(), std::move(detector),
                           std::make_unique<test::ScriptedAudioSource>(*audio), options);
    bool ok = false;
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
                liveConfirmed = states.back().confirmedSegments;
                liveUnconfirmed = states.back().unconfirmedSegments.size();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop.stopStreaming();
    streaming.join();
    ASSERT_TRUE(gotState) << "no state reported while streaming";
    ASSERT_TRUE(ok) << qPrintable(error);
    // The speech still running at the end of the audio is only a hypothesis.
    EXPECT_EQ(liveUnconfirmed, 1u);

    // The utterances that ended in silence were confirmed while streaming; the first starts
    // close to the speech at 0.3 s.
    ASSERT_GE(liveConfirmed.size(), 2u);
    EXPECT_NEAR(liveConfirmed.front().start, 0.1, 0.15);
    const auto& final = states.back();
    ASSERT_GT(final.confirmedSegments.size(), liveConfirmed.size());
    EXPECT_TRUE(std::equal(liveConfirmed.begin(), liveConfirmed.end(), final.confirmedSegments.begin()));
    EXPECT_TRUE(final.unconfirmedSegments.empty());
    EXPECT_TRUE(segmentsInOrder(final.confirmedSegments));
    for (std::size_t i = 1; i < final.confirmedSegments.size(); ++i)
        EXPECT_GE(final.confirmedSegments[i].start,
                  final.confirmedSegments[i - 1].end);  // no audio decoded twice
    EXPECT_GT(final.confirmedSegments.back().end, 10.5f);
    EXPECT_EQ(loop.capturedSamples(), *audio);
}

TEST_F(WhisperCppEngineTest, LiveTranscriberOnTheRealEngineStreamsWithoutError) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    const auto engine = runtime.createEngine(config(installModel(kModel, model, vad)), &error);
    ASSERT_TRUE(engine) << qPrintable(error);
    const auto audio = WavAudio::readMono16k(jfk, &error);

    std::vector<WhisperStreamState> states;
    WhisperLiveOptions options;
    options.decoding.withoutTimestamps = false;
    options.decoding.chunking = WhisperDecodingOptions::Chunking::None;
    options.onStateChange = [&](const WhisperStreamState&, const WhisperStreamState& s) {
        states.push_back(s);
    };
    auto live = engine->makeLiveTranscriber(
        options, std::make_unique<test::ScriptedAudioSource>(*audio, 8000, 1), &error);
    ASSERT_TRUE(live) << qPrintable(error);
    bool ok = false;
    std::thread streaming([&] { ok = live->startStreaming(&error); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    live->stopStreaming();
    streaming.join();
    ASSERT_TRUE(ok) << qPrintable(error);
    for (const auto& s : states) EXPECT_TRUE(segmentsInOrder(s.confirmedSegments));
    EXPECT_FALSE(live->capturedSamples().empty());
}

}  // namespace
}  // namespace tv
