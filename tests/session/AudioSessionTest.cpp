#include "support/SessionGuard.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <span>

namespace {

constexpr int kRate = 16000;
constexpr double kToneHz = 880.0;

std::optional<QAudioDevice> findInput(const QString& id) {
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        if (device.id() == id.toUtf8()) return device;
    return std::nullopt;
}

double rms(std::span<const qint16> samples) {
    if (samples.empty()) return 0.0;
    double sum = 0.0;
    for (qint16 s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size())) / 32768.0;
}

// Power of one frequency (Goertzel): tells our tone apart from anything else reaching the sink.
double powerAt(std::span<const qint16> samples, double hz) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (qint16 x : samples) {
        const double s0 = x / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

std::span<const qint16> samplesOf(const QByteArray& pcm, qsizetype fromByte) {
    fromByte &= ~qsizetype(1);
    return {reinterpret_cast<const qint16*>(pcm.constData() + fromByte), size_t(pcm.size() - fromByte) / 2};
}

QString sessionMic() { return qEnvironmentVariable("TALVARON_TEST_MIC"); }

TEST(SessionAudio, VirtualMicrophoneIsListedAndDefault) {
    TV_REQUIRE_SESSION();
    ASSERT_FALSE(sessionMic().isEmpty()) << "TALVARON_TEST_MIC not set";
    EXPECT_TRUE(findInput(sessionMic())) << "no audio input " << qPrintable(sessionMic());
    EXPECT_EQ(QMediaDevices::defaultAudioInput().id(), sessionMic().toUtf8());
}

TEST(SessionAudio, MicrophoneHearsWhatIsPlayedIntoTheSink) {
    TV_REQUIRE_SESSION();
    const QString sink = qEnvironmentVariable("TALVARON_TEST_SINK");
    ASSERT_FALSE(sink.isEmpty()) << "TALVARON_TEST_SINK not set";
    const std::optional<QAudioDevice> mic = findInput(sessionMic());
    ASSERT_TRUE(mic) << "no audio input " << qPrintable(sessionMic());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    // 44.1 kHz on purpose: the capture at 16 kHz then also proves the resampling path.
    const int sox = QProcess::execute("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "1.5",
                                              "sine", QString::number(kToneHz), "vol", "0.5"});
    ASSERT_EQ(sox, 0) << "sox could not make the tone";

    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    ASSERT_TRUE(mic->isFormatSupported(format));
    QAudioSource source(*mic, format);
    QIODevice* io = source.start();
    ASSERT_NE(io, nullptr);
    QByteArray pcm;
    QObject::connect(io, &QIODevice::readyRead, [&] { pcm += io->readAll(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pcm.size() >= kRate / 5 * 2; }, 5000))
        << "no audio from the microphone, state " << int(source.state()) << " error " << int(source.error());

    // Audio tests hold a lock on the one microphone, so nothing else plays into the sink now.
    const qsizetype playbackStart = pcm.size();
    EXPECT_LT(rms(samplesOf(pcm.left(playbackStart), 0)), 0.001) << "the microphone hears something already";
    QProcess player;
    player.start("paplay", {"--device=" + sink, wav});
    ASSERT_TRUE(player.waitForStarted(5000)) << "cannot run paplay";
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().constData();
    QTest::qWait(300);  // the tail still in the pipeline
    pcm += io->readAll();
    source.stop();
    EXPECT_EQ(source.error(), QAudio::NoError);

    const std::span<const qint16> heard = samplesOf(pcm, playbackStart);
    ASSERT_GE(heard.size(), size_t(kRate)) << "capture stalled during playback";
    EXPECT_GT(rms(heard), 0.1);
    const double tone = powerAt(heard, kToneHz);
    for (double other : {kToneHz * 0.7, kToneHz * 1.5})
        EXPECT_GT(tone, 100 * powerAt(heard, other)) << "tone not found at " << kToneHz << " Hz";
}

}  // namespace
