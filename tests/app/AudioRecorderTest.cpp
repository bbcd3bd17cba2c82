#include "app/AudioRecorder.h"

#include "config/DataLocation.h"
#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"

#include "support/FakeAudioCapture.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using Input = test::FakeAudioCapture::Input;

Input toneInput(const QString& id, int buffers, double amplitude = 0.1) {
    Input in;
    in.info = {id, id, false};
    in.format = {48000, 2, SampleFormat::Float32};
    for (int b = 0; b < buffers; ++b)
        in.buffers.push_back(test::makeTone(in.format, 1000.0, amplitude, 4096, b * 4096.0 / 48000.0));
    return in;
}

// What the listeners saw, gathered on the capture thread.
struct Heard {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<float> levels;
    bool onCaptureThread = true;

    size_t sampleCount() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

class AudioRecorderTest : public ::testing::Test {
protected:
    void listen(AudioRecorder& recorder) {
        const auto testThread = std::this_thread::get_id();
        recorder.setOnSamples([this, testThread](std::span<const float> chunk) {
            std::lock_guard lock(heard.mutex);
            heard.samples.insert(heard.samples.end(), chunk.begin(), chunk.end());
            if (std::this_thread::get_id() == testThread) heard.onCaptureThread = false;
        });
        recorder.setOnLevel([this](float level) {
            std::lock_guard lock(heard.mutex);
            heard.levels.push_back(level);
        });
    }

    void waitForSamples(size_t atLeast) {
        for (int i = 0; i < 500 && heard.sampleCount() < atLeast; ++i) std::this_thread::sleep_for(10ms);
    }

    static QStringList recordings() {
        return QDir(AudioArchive::defaultDirectory()).entryList({"*.wav"}, QDir::Files);
    }

    std::shared_ptr<test::FakeAudioCapture> capture = std::make_shared<test::FakeAudioCapture>();
    AudioArchive archive;
    Heard heard;
    test::LogCapture log;
};

TEST_F(AudioRecorderTest, WritesTheConvertedAudioAndHandsTheSameSamplesOn) {
    capture->setInputs({toneInput("mic", 12)});
    AudioRecorder recorder(archive, capture);
    listen(recorder);

    recorder.start();
    // 12 buffers of 4096 frames at 48 kHz are 16384 samples at 16 kHz, less what the resampler holds.
    waitForSamples(16000);
    const std::optional<QString> path = recorder.stop().result();

    ASSERT_TRUE(path);
    QString error;
    const auto wav = WavAudio::readHeader(*path, &error);
    ASSERT_TRUE(wav) << qPrintable(error);
    EXPECT_EQ(wav->formatCode, 3);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->sampleRate, 16000u);
    EXPECT_EQ(wav->byteRate, 64000u);
    EXPECT_EQ(wav->blockAlign, 4);
    EXPECT_EQ(wav->riffSize, 36 + wav->dataSize);
    EXPECT_EQ(wav->fileSize, 44 + qint64(wav->dataSize));
    const auto samples = WavAudio::readMono16k(*path, &error);
    ASSERT_TRUE(samples) << qPrintable(error);
    EXPECT_NEAR(double(samples->size()) / 16000.0, 12 * 4096 / 48000.0, 0.02);
    EXPECT_EQ(*samples, heard.samples);
    EXPECT_TRUE(heard.onCaptureThread);

    // A 0.1 tone has an RMS of 0.0707: ×4 gives 0.283.
    ASSERT_FALSE(heard.levels.empty());
    EXPECT_NEAR(heard.levels.back(), 0.283, 0.01);

    const QString name = QFileInfo(*path).fileName();
    EXPECT_EQ(log.infos(), QStringList({"Recording started: " + name, "Recording stopped: " + name}));
    EXPECT_TRUE(log.errors().isEmpty()) << qPrintable(log.errors().join('\n'));
}

TEST(AudioRecorderLevelTest, IsRmsTimesFourClampedAndNaNIsSilence) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float level;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"silence", std::vector<float>(160, 0.0f), 0.0f},
        {"full scale", std::vector<float>(160, 1.0f), 1.0f},
        {"saturates at RMS 0.25", std::vector<float>(160, -0.25f), 1.0f},
        {"below saturation", std::vector<float>(160, 0.1f), 0.4f},
        {"NaN sample", {0.5f, nan, 0.5f}, 0.0f},
        {"no samples", {}, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AudioRecorder::levelOf(c.samples.data(), qsizetype(c.samples.size())), c.level, 1e-6)
            << c.name;
}

TEST_F(AudioRecorderTest, StopWithoutStartGivesNoneAndLogsNothing) {
    AudioRecorder recorder(archive, capture);
    EXPECT_EQ(recorder.stop().result(), std::nullopt);
    EXPECT_TRUE(log.lines().isEmpty());
}

// The stop is issued while the start still waits for the server; it must run after it.
TEST_F(AudioRecorderTest, StopRightAfterStartWaitsForTheStart) {
    Input slow = toneInput("mic", 0);
    slow.openDelay = 300ms;
    capture->setInputs({slow});
    AudioRecorder recorder(archive, capture);

    recorder.start();
    const std::optional<QString> path = recorder.stop().result();

    ASSERT_TRUE(path);
    const auto wav = WavAudio::readHeader(*path, nullptr);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->dataSize, 0u);
    EXPECT_EQ(wav->riffSize, 36u);
}

TEST_F(AudioRecorderTest, PreferredInputThatIsGoneFallsBackToTheDefault) {
    capture->setInputs({toneInput("builtin", 2)});
    AudioRecorder recorder(archive, capture);
    recorder.setPreferredDeviceID(QStringLiteral("usb-gone"));
    listen(recorder);

    recorder.start();
    waitForSamples(1);
    const std::optional<QString> path = recorder.stop().result();

    EXPECT_EQ(capture->openRequests(), QStringList({"usb-gone", ""}));
    EXPECT_EQ(log.errors(), QStringList({"Failed to set input device usb-gone: no such input device"}));
    ASSERT_TRUE(path);
    EXPECT_GT(heard.sampleCount(), 0u);
}

// A start that cannot record tells the owner, leaves no file behind, and the stop gives none.
TEST_F(AudioRecorderTest, FailedStartIsReportedAndLeavesNoRecording) {
    struct Case {
        const char* name;
        std::function<void(Input&)> breakIt;
        QString reason;
    };
    const QString audioFolder = AudioArchive::defaultDirectory();
    const Case cases[] = {
        {"input refused", [](Input& in) { in.openError = "Access denied"; },
         "Failed to open input device: Access denied"},
        {"source does not run", [](Input& in) { in.startError = "the input could not be opened"; },
         "Engine start failed: the input could not be opened"},
        {"file cannot be made",
         [&](Input&) {
             QDir(audioFolder).removeRecursively();
             QDir().mkpath(QFileInfo(audioFolder).absolutePath());
             QFile blocker(audioFolder);  // a file where the folder should be
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         "Failed to open output file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in = toneInput("mic", 1);
        c.breakIt(in);
        capture->setInputs({in});
        log.clear();
        AudioRecorder recorder(archive, capture);
        std::mutex mutex;
        QStringList reported;
        recorder.setOnStartFailed([&](const QString& reason) {
            std::lock_guard lock(mutex);
            reported << reason;
        });

        recorder.start();
        EXPECT_EQ(recorder.stop().result(), std::nullopt);

        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].startsWith(c.reason)) << qPrintable(reported[0]);
        EXPECT_EQ(log.errors(), reported);
        EXPECT_TRUE(log.infos().isEmpty());
        if (QFileInfo(audioFolder).isDir()) {
            EXPECT_TRUE(recordings().isEmpty());
        }
        QFile::remove(audioFolder);
    }
}

// The owner swaps and clears the callbacks while the capture thread calls them; under
// ThreadSanitizer this proves the swap is race-free.
TEST_F(AudioRecorderTest, CallbacksCanBeSwappedWhileCapturing) {
    Input busy = toneInput("mic", 4);
    busy.loop = true;
    busy.pace = 1ms;
    capture->setInputs({busy});
    AudioRecorder recorder(archive, capture);
    auto calls = std::make_shared<std::atomic<int>>(0);

    recorder.start();
    const auto busyUntil = std::chrono::steady_clock::now() + 300ms;
    const auto giveUp = busyUntil + 5s;
    for (int round = 0;; ++round) {
        const auto now = std::chrono::steady_clock::now();
        if ((now > busyUntil && calls->load() >= 20) || now > giveUp) break;
        recorder.setOnSamples([calls](std::span<const float>) { ++*calls; });
        recorder.setOnLevel([calls](float) { ++*calls; });
        if (round % 3 == 0) std::this_thread::yield();
        recorder.setOnSamples(nullptr);
        recorder.setOnLevel(nullptr);
    }
    ASSERT_TRUE(recorder.stop().result());
    EXPECT_GE(calls->load(), 20);
}

}  // namespace
}  // namespace tv
