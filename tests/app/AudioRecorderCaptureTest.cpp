// The recorder on the headless session's audio server: speech played into the virtual
// microphone while it records (scripts/test-session).
#include "app/AudioRecorder.h"

#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"

#include "support/AudioSession.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Heard {
    std::mutex mutex;
    std::vector<float> samples;
    float maxLevel = 0;
    std::optional<Clock::time_point> firstChunkAt;
    size_t firstChunkSize = 0;

    size_t count() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

void listen(AudioRecorder& recorder, Heard& heard) {
    recorder.setOnSamples([&heard](std::span<const float> chunk) {
        std::lock_guard lock(heard.mutex);
        if (!heard.firstChunkAt) {
            heard.firstChunkAt = Clock::now();
            heard.firstChunkSize = chunk.size();
        }
        heard.samples.insert(heard.samples.end(), chunk.begin(), chunk.end());
    });
    recorder.setOnLevel([&heard](float level) {
        std::lock_guard lock(heard.mutex);
        heard.maxLevel = std::max(heard.maxLevel, level);
    });
}

bool waitForSamples(Heard& heard, size_t atLeast) {
    for (int i = 0; i < 300 && heard.count() < atLeast; ++i) std::this_thread::sleep_for(10ms);
    return heard.count() >= atLeast;
}

// The span of 20 ms windows louder than -40 dBFS, in seconds.
double voicedSeconds(const std::vector<float>& samples) {
    const size_t window = 320;
    std::optional<size_t> first, last;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / window) > 0.01) {
            if (!first) first = at;
            last = at + window;
        }
    }
    return first ? double(*last - *first) / 16000.0 : 0.0;
}

TEST(AudioRecorderCaptureTest, RecordsSpeechPlayedIntoTheMicrophone) {
    TV_REQUIRE_SESSION();
    QTemporaryDir dir;
    const QString speech = dir.filePath("speech.wav");
    ASSERT_TRUE(test::runTool("espeak-ng", {"-w", speech, "Talvaron records what you say into a file."}));
    const auto spoken = WavAudio::readHeader(speech, nullptr);
    ASSERT_TRUE(spoken);
    const double speechSeconds = double(spoken->dataSize) / spoken->byteRate;

    AudioArchive archive;
    AudioRecorder recorder(archive);
    recorder.setPreferredDeviceID(test::testMic());
    Heard heard;
    listen(recorder, heard);
    test::LogCapture log;

    recorder.start();
    ASSERT_TRUE(waitForSamples(heard, 1)) << "no audio within 3 s";
    ASSERT_TRUE(test::runTool("paplay", {"--device=" + test::testSink(), speech}));
    std::this_thread::sleep_for(300ms);
    const Clock::time_point stoppedAt = Clock::now();
    const std::optional<QString> path = recorder.stop().result();

    ASSERT_TRUE(path);
    EXPECT_TRUE(log.errors().isEmpty()) << qPrintable(log.errors().join('\n'));
    QString error;
    const auto wav = WavAudio::readHeader(*path, &error);
    ASSERT_TRUE(wav) << qPrintable(error);
    EXPECT_EQ(wav->formatCode, 3);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->sampleRate, 16000u);
    EXPECT_EQ(wav->byteRate, 64000u);
    EXPECT_EQ(wav->blockAlign, 4);
    EXPECT_EQ(wav->bitsPerSample, 32);
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    EXPECT_EQ(wav->fileSize, 44 + qint64(wav->dataSize));

    // The file holds the audio from the capture's start to the stop.
    const double capturedSeconds = std::chrono::duration<double>(stoppedAt - *heard.firstChunkAt).count() +
                                   heard.firstChunkSize / 16000.0;
    const auto samples = WavAudio::readMono16k(*path, &error);
    ASSERT_TRUE(samples) << qPrintable(error);
    EXPECT_NEAR(double(samples->size()) / 16000.0, capturedSeconds, 0.1);
    EXPECT_EQ(*samples, heard.samples);
    EXPECT_GT(heard.maxLevel, 0.05f);
    const double voiced = voicedSeconds(*samples);
    EXPECT_GT(voiced, 0.6 * speechSeconds);
    EXPECT_LT(voiced, speechSeconds + 0.3);
}

TEST(AudioRecorderCaptureTest, PreferredInputThatIsGoneRecordsFromTheDefault) {
    TV_REQUIRE_SESSION();
    AudioArchive archive;
    AudioRecorder recorder(archive);
    recorder.setPreferredDeviceID(QStringLiteral("talvaron_unplugged_mic"));
    Heard heard;
    listen(recorder, heard);
    test::LogCapture log;

    recorder.start();
    EXPECT_TRUE(waitForSamples(heard, 1600));
    const std::optional<QString> path = recorder.stop().result();

    EXPECT_TRUE(log.contains("Failed to set input device talvaron_unplugged_mic: "));
    ASSERT_TRUE(path);
    const auto samples = WavAudio::readMono16k(*path, nullptr);
    ASSERT_TRUE(samples);
    EXPECT_GE(samples->size(), 1600u);
}

TEST(AudioRecorderCaptureTest, StopRightAfterStartGivesAValidFile) {
    TV_REQUIRE_SESSION();
    AudioArchive archive;
    AudioRecorder recorder(archive);
    recorder.start();
    const std::optional<QString> path = recorder.stop().result();
    ASSERT_TRUE(path);
    const auto wav = WavAudio::readHeader(*path, nullptr);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    EXPECT_EQ(wav->fileSize, 44 + qint64(wav->dataSize));
}

}  // namespace
}  // namespace tv
