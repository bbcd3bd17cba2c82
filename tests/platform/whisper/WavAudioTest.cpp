/*
 * Checks the WAV reader and writer on files built byte by byte in a temporary folder, and on one
 * real recording. makeWav lays out a header and payload from a Format, the fixture writes the
 * bytes to a file, and the reader's samples or error text are compared with values worked out by
 * hand. Accepted input has to come back as 16 kHz mono floats; refused input has to give no
 * samples and an error that names the cause.
 */
#include "platform/whisper/WavAudio.h"
#include "support/Fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tv {
namespace {

// The defaults are what the reader produces apart from the sample type: mono, 16 kHz, 16-bit PCM.
// Tests fill the fields by position, so their order matters: {1, 2, 16000, 16} is PCM stereo.
struct Format {
    quint16 tag = 1;
    quint16 channels = 1;
    quint32 rate = 16000;
    quint16 bits = 16;
};

// WAV fields are little-endian on every host. Callers name T, because it decides how many bytes
// the field takes, whatever type the expression has.
template <typename T>
void put(QByteArray& b, T v) {
    const T le = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// A WAV with an odd-sized chunk before "fmt " (its padding byte must be skipped) and `payload`
// as data; `declaredDataSize` overrides what the data chunk claims.
QByteArray makeWav(const Format& f, const QByteArray& payload, qint64 declaredDataSize = -1) {
    // The RIFF size stays as four dots, so a file built here reads correctly only if the reader
    // does not depend on that field.
    QByteArray b("RIFF....WAVE");
    b += "junk";
    put<quint32>(b, 3);
    // The length is given because the literal's zero is the padding byte: the chunk declares 3
    // bytes and takes up 4. A reader that forgets this looks for "fmt " one byte early.
    b += QByteArray("abc\0", 4);
    b += "fmt ";
    put<quint32>(b, 16);
    put<quint16>(b, f.tag);
    put<quint16>(b, f.channels);
    put<quint32>(b, f.rate);
    // Bytes a second, then bytes a frame: 16-bit stereo at 16000 Hz gives 64000 and 4.
    put<quint32>(b, f.rate * f.channels * f.bits / 8);
    put<quint16>(b, quint16(f.channels * f.bits / 8));
    put<quint16>(b, f.bits);
    b += "data";
    put<quint32>(b, quint32(declaredDataSize < 0 ? payload.size() : declaredDataSize));
    b += payload;
    return b;
}

QByteArray pcm16(std::initializer_list<qint16> samples) {
    QByteArray b;
    for (qint16 s : samples) put<qint16>(b, s);
    return b;
}

class WavAudioTest : public ::testing::Test {
protected:
    // The counter gives each call a new path. The QFile is closed as the function returns, so the
    // bytes are on disk before the caller reads them.
    QString file(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("f%1.wav").arg(++count));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
    int count = 0;
};

TEST_F(WavAudioTest, FloatWavRoundTripsWithThePlainHeader) {
    std::vector<float> samples(4000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(double(i) / 10.0) * 0.5);
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    QString error;
    ASSERT_TRUE(WavAudio::writeFloat32Wav(samples, path, &error)) << qPrintable(error);
    // Compared exactly: the samples are already mono floats at 16 kHz, so nothing may be resampled
    // or rounded on the way.
    EXPECT_EQ(WavAudio::readMono16k(path, &error), samples);

    const auto header = WavAudio::readHeader(path, &error);
    ASSERT_TRUE(header) << qPrintable(error);
    // The recorders' tests check every field; here what only the reader knows.
    EXPECT_EQ(header->formatCode, 3);
    // 12 bytes of RIFF header, 8 + 16 of "fmt " and 8 of the data chunk's header make 44.
    EXPECT_EQ(header->dataOffset, 44);
    EXPECT_EQ(header->dataSize, 4u * 4000);
    EXPECT_EQ(header->fileSize, QFileInfo(path).size());
}

TEST_F(WavAudioTest, ForeignEncodingsBecome16kMono) {
    QString error;
    // 16-bit stereo: the channels are averaged.
    const auto stereo = WavAudio::readMono16k(file(makeWav({1, 2, 16000, 16}, pcm16({16384, 0, 16384, -16385}))), &error);
    ASSERT_TRUE(stereo) << qPrintable(error);
    ASSERT_EQ(stereo->size(), 2u);
    EXPECT_FLOAT_EQ((*stereo)[0], 0.25f);
    EXPECT_NEAR((*stereo)[1], (0.5f - 16385.0f / 32768.0f) / 2.0f, 1e-6);

    // A header written before the recording ended claims more than the file holds.
    const auto cut = WavAudio::readMono16k(file(makeWav({}, pcm16({0, 16384, -32768}), 400)), &error);
    ASSERT_TRUE(cut) << qPrintable(error);
    EXPECT_EQ(*cut, (std::vector<float>{0.0f, 0.5f, -1.0f}));
}

TEST_F(WavAudioTest, RefusesWhatItCannotDecodeWithAReason) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // Four bytes of payload, so the rows that use it are refused for their format and not for lack
    // of data. The last row has no payload, and cutting 8 bytes removes exactly the data chunk's
    // name and size.
    const QByteArray twoSamples = pcm16({1, 2});
    const Case cases[] = {
        {"not RIFF", QByteArray("OggS0000WAVE"), "not a WAV file"},
        {"64-bit float", makeWav({3, 1, 16000, 64}, twoSamples), "format 3, 64 bits"},
        {"A-law", makeWav({6, 1, 16000, 8}, twoSamples), "format 6"},
        {"no channels", makeWav({1, 0, 16000, 16}, twoSamples), "unsupported encoding"},
        {"no data chunk", makeWav({}, {}).chopped(8), "no audio data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(WavAudio::readMono16k(file(c.bytes), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << qPrintable(error);
    }
    QString error;
    EXPECT_FALSE(WavAudio::readMono16k(dir.filePath(QStringLiteral("none.wav")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("none.wav"))) << qPrintable(error);
}

TEST_F(WavAudioTest, ReadsJfkPastItsListChunk) {
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    QString error;
    const auto header = WavAudio::readHeader(jfk, &error);
    ASSERT_TRUE(header) << qPrintable(error);
    EXPECT_EQ(header->bitsPerSample, 16);
    // More than the plain 44 bytes, which shows that a chunk lies between the format and the data.
    EXPECT_GT(header->dataOffset, 44);
    const auto audio = WavAudio::readMono16k(jfk, &error);
    ASSERT_TRUE(audio) << qPrintable(error);
    // 11 seconds are 176000 samples; the tolerance allows 160 either way.
    EXPECT_NEAR(double(audio->size()) / 16000.0, 11.0, 0.01);
}

}  // namespace
}  // namespace tv
