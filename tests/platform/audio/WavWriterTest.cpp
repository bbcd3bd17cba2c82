#include "platform/audio/WavWriter.h"

#include "support/WavFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

void expectRecorderHeader(const test::WavFile& wav, quint32 sampleCount) {
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.riffSize, 36 + sampleCount * 4);
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.fmtId, "fmt ");
    EXPECT_EQ(wav.fmtSize, 16u);
    EXPECT_EQ(wav.formatCode, 3);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.byteRate, 64000u);
    EXPECT_EQ(wav.blockAlign, 4);
    EXPECT_EQ(wav.bitsPerSample, 32);
    EXPECT_EQ(wav.dataId, "data");
    EXPECT_EQ(wav.dataSize, sampleCount * 4);
    EXPECT_EQ(wav.fileSize, 44 + qint64(sampleCount) * 4);
}

TEST(WavWriterTest, SizesAreFinalAfterClose) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.wav");
    WavWriter writer;
    QString error;
    ASSERT_TRUE(writer.open(path, 16000, 1, &error)) << qPrintable(error);
    std::vector<float> written;
    for (int chunk = 0; chunk < 3; ++chunk) {
        std::vector<float> samples(1000 + chunk);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / 2000.0f - float(chunk);
        ASSERT_TRUE(writer.write(samples.data(), qsizetype(samples.size()), &error)) << qPrintable(error);
        written.insert(written.end(), samples.begin(), samples.end());
    }
    ASSERT_TRUE(writer.close(&error)) << qPrintable(error);

    const auto wav = test::readWav(path);
    ASSERT_TRUE(wav);
    expectRecorderHeader(*wav, quint32(written.size()));
    EXPECT_EQ(wav->samples, written);
}

TEST(WavWriterTest, RecordingWithoutSamplesIsAValidEmptyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.wav");
    {
        WavWriter writer;
        ASSERT_TRUE(writer.open(path, 16000, 1, nullptr));
    }  // closed by its destructor
    const auto wav = test::readWav(path);
    ASSERT_TRUE(wav);
    expectRecorderHeader(*wav, 0);
}

TEST(WavWriterTest, OpenFailsWithAReasonWhenTheFolderIsMissing) {
    QTemporaryDir dir;
    WavWriter writer;
    QString error;
    EXPECT_FALSE(writer.open(dir.filePath("missing/a.wav"), 16000, 1, &error));
    EXPECT_FALSE(error.isEmpty());
    const float sample = 0.5f;
    EXPECT_FALSE(writer.write(&sample, 1, &error));
}

}  // namespace
}  // namespace tv
