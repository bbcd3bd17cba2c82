/*
 * Writes WAV files with WavWriter and reads them back through WavAudio, so that what one side
 * writes is judged by the other. The tests cover a file written in several chunks, one that ends
 * without samples and an open that fails. expectRecorderHeader() states the header that both
 * finished files must have.
 */
#include "platform/audio/WavWriter.h"

#include "platform/whisper/WavAudio.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

// The plain 44-byte header: the format chunk right after "WAVE", the data chunk right after it.
void expectRecorderHeader(const QString& path, quint32 sampleCount) {
    QString error;
    const auto header = WavAudio::readHeader(path, &error);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(header) << qPrintable(error);
    const WavAudio::Header& wav = *header;
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus 4 bytes per sample:
    // 3003 samples give 12048.
    EXPECT_EQ(wav.riffSize, 36 + sampleCount * 4);
    EXPECT_EQ(wav.fmtSize, 16u);
    // Format code 3 is IEEE float, in line with the 32 bits per sample below.
    EXPECT_EQ(wav.formatCode, 3);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 16000u);
    // 16000 frames a second times the 4 bytes of blockAlign.
    EXPECT_EQ(wav.byteRate, 64000u);
    EXPECT_EQ(wav.blockAlign, 4);
    EXPECT_EQ(wav.bitsPerSample, 32);
    EXPECT_EQ(wav.dataOffset, 44);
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
        // Chunks of 1000, 1001 and 1002 samples, 3003 in all, so the final sizes must add up over
        // unequal writes.
        std::vector<float> samples(1000 + chunk);
        // The chunks start at 0, -1 and -2, so a lost or swapped one shows in the comparison, and
        // so would clamping to -1..1.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / 2000.0f - float(chunk);
        ASSERT_TRUE(writer.write(samples.data(), qsizetype(samples.size()), &error)) << qPrintable(error);
        written.insert(written.end(), samples.begin(), samples.end());
    }
    ASSERT_TRUE(writer.close(&error)) << qPrintable(error);

    expectRecorderHeader(path, quint32(written.size()));
    // Exact equality is right here, as 32-bit floats are stored without conversion.
    EXPECT_EQ(WavAudio::readMono16k(path, &error), written);
}

TEST(WavWriterTest, RecordingWithoutSamplesIsAValidEmptyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.wav");
    {
        // The inner scope matters: the writer must be destroyed before the header is read.
        WavWriter writer;
        ASSERT_TRUE(writer.open(path, 16000, 1, nullptr));
    }  // closed by its destructor
    expectRecorderHeader(path, 0);
}

TEST(WavWriterTest, OpenFailsWithAReasonWhenTheFolderIsMissing) {
    QTemporaryDir dir;
    WavWriter writer;
    QString error;
    EXPECT_FALSE(writer.open(dir.filePath("missing/a.wav"), 16000, 1, &error));
    EXPECT_FALSE(error.isEmpty());
    // After a failed open() a write must report failure too, rather than pretend to have stored
    // the sample.
    const float sample = 0.5f;
    EXPECT_FALSE(writer.write(&sample, 1, &error));
}

}  // namespace
}  // namespace tv
