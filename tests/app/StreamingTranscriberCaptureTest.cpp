// The streaming transcriber on whisper.cpp, capturing the headless session's default input
// while jfk.wav is played into it (scripts/test-session). The fixture model has no weights, so
// the words are not checked: the stream must run, settle at stop and archive what it heard.
#include "app/StreamingTranscriber.h"
#include "config/DataLocation.h"
#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/AudioSession.h"
#include "support/FakeWhisper.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tv {
namespace {


// Seconds of 20 ms windows louder than -40 dBFS.
double loudSeconds(const std::vector<float>& samples) {
    // 20 ms at 16 kHz is 320 samples.
    const size_t window = 320;
    size_t loud = 0;
    // A remainder shorter than one window is not counted.
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        // A root mean square of 0.01 is -40 dBFS, as 20 * log10(0.01) = -40.
        if (std::sqrt(sum / window) > 0.01) ++loud;
    }
    // Fifty loud windows, for example, give 50 * 320 / 16000 = 1 second.
    return double(loud * window) / 16000.0;
}

TEST(StreamingTranscriberCaptureTest, StreamsTheDefaultInputAndArchivesTheRecording) {
    TV_REQUIRE_SESSION();
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    const QString name = QStringLiteral("openai_whisper-tiny.en");
    // The model is started by name, so the fixtures are copied into the folder that belongs to
    // that name. QFile::copy does not overwrite: files left there by an earlier run stay as they
    // are.
    const QString folder = WhisperModelStore::modelFolder(DataLocation::modelsDownloadBase(), name);
    QDir().mkpath(folder);
    QFile::copy(model, folder + QStringLiteral("/ggml-tiny.en.bin"));
    QFile::copy(vad, folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName));

    // Declared before the transcriber, which is given a reference to it, and therefore destroyed
    // after it.
    AudioArchive archive;
    StreamingTranscriber transcriber(archive, std::make_shared<WhisperCppRuntime>());
    QStringList errors;
    transcriber.onError = [&](const StreamingError& e) { errors << e.description(); };
    test::LogCapture log;

    QFuture<void> started = transcriber.start(name, nullptr);
    // Waiting this way keeps the event loop running, which a plain waitForFinished would block.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.isFinished(); }, 20000));
    // The future has already finished; this call only rethrows an exception it may hold.
    ASSERT_NO_THROW(started.waitForFinished());
    ASSERT_TRUE(transcriber.isActive());
    QTest::qWait(300);  // the capture is running
    ASSERT_TRUE(
        test::runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + test::testSink(), jfk}));
    // Lets the end of the playback reach the capture before the stop.
    QTest::qWait(300);

    const QFuture<StreamingStopResult> stopping = transcriber.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopping.isFinished(); }, 30000));
    const StreamingStopResult result = stopping.result();

    EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join(u'\n'));
    EXPECT_TRUE(log.errors().isEmpty()) << qPrintable(log.errors().join(u'\n'));
    EXPECT_FALSE(transcriber.isActive());
    // Segments must be in order and must not overlap. None or a single one passes as well, since
    // the words depend on a model without weights.
    for (qsizetype i = 1; i < result.output.segments.size(); ++i)
        EXPECT_GE(result.output.segments[i].start, result.output.segments[i - 1].end);

    ASSERT_TRUE(result.audioURL);
    QString error;
    const auto archived = WavAudio::readMono16k(*result.audioURL, &error);
    ASSERT_TRUE(archived) << qPrintable(error);
    EXPECT_GE(double(archived->size()) / 16000.0, 11.0);  // all of the 11 s played in
    const auto played = WavAudio::readMono16k(jfk, &error);
    ASSERT_TRUE(played);
    // The length alone would also fit a silent recording, which has 0 loud seconds. Comparing loud
    // time ignores the quiet pauses around the playback, and the tolerance of one second allows
    // for windows that fall differently on the sound.
    EXPECT_NEAR(loudSeconds(*archived), loudSeconds(*played), 1.0);
}

}  // namespace
}  // namespace tv
