/*
 * Checks the WAV parser against files built in memory, then the file reader against a real
 * recording. The builder writes a header from a format description and appends the payload, so a
 * case changes one property and leaves the rest acceptable. Refused input must give both a
 * matching reason and no samples.
 */
#include "engines/WavReader.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>

namespace tv::test {
namespace {

// The defaults describe a file the parser accepts: 16 kHz mono 16-bit PCM.
struct Format {
    quint16 tag = 1;
    quint16 channels = 1;
    quint32 rate = 16000;
    quint16 bits = 16;
};

template <typename T>
void put(QByteArray& b, T v) {
    // WAV numbers are little-endian, so converting first gives the same bytes on any host.
    const T le = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&le), sizeof le);
}
void put16(QByteArray& b, quint16 v) { put(b, v); }
void put32(QByteArray& b, quint32 v) { put(b, v); }

// A WAV with an odd-sized chunk before "fmt " (padding must be skipped) and `payload` as data.
QByteArray makeWav(const Format& f, const QByteArray& payload, qint64 declaredDataSize = -1) {
    // The dots fill the RIFF size field, which the parser does not read.
    QByteArray b("RIFF....WAVE");
    b += "junk";
    put32(b, 3);
    // The explicit length keeps the trailing zero as the pad byte; without it the text would end
    // at "abc" and the next chunk would start one byte early.
    b += QByteArray("abc\0", 4);
    b += "fmt ";
    put32(b, 16);
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.rate * f.channels * f.bits / 8);
    put16(b, static_cast<quint16>(f.channels * f.bits / 8));
    put16(b, f.bits);
    b += "data";
    // A declared size of 400 over a 4-byte payload makes a file that ends too soon; a negative
    // value means the true size.
    put32(b, static_cast<quint32>(declaredDataSize < 0 ? payload.size() : declaredDataSize));
    b += payload;
    return b;
}

QByteArray pcm16(std::initializer_list<qint16> samples) {
    QByteArray b;
    for (qint16 s : samples) put16(b, static_cast<quint16>(s));
    return b;
}

TEST(WavReader, DecodesPcm16AndFloat32) {
    const WavSamples pcm = parseWavSamples(makeWav({}, pcm16({0, 16384, -32768})));
    ASSERT_TRUE(pcm.ok()) << qPrintable(pcm.error);
    // These values are exact in binary floating point, so plain equality is enough.
    EXPECT_EQ(pcm.samples, (std::vector<float>{0.0f, 0.5f, -1.0f}));

    QByteArray floats;
    for (float v : {0.25f, -0.75f}) {
        quint32 raw;
        // Copies the bit pattern, so the float is written as its 32 raw bits rather than converted
        // to an integer.
        std::memcpy(&raw, &v, 4);
        put32(floats, raw);
    }
    const WavSamples flt = parseWavSamples(makeWav({3, 1, 16000, 32}, floats));
    ASSERT_TRUE(flt.ok()) << qPrintable(flt.error);
    EXPECT_EQ(flt.samples, (std::vector<float>{0.25f, -0.75f}));
}

TEST(WavReader, RefusesWhatTheEnginesCannotTake) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const QByteArray twoSamples = pcm16({1, 2});
    // The first case keeps "WAVE" in place, so only the "RIFF" check can refuse it. The last
    // removes the 8-byte header of an empty data chunk, leaving a file that ends after its format.
    const Case cases[] = {
        {"not RIFF", QByteArray("OggS0000WAVE"), "not a RIFF/WAVE file"},
        {"stereo", makeWav({1, 2, 16000, 16}, twoSamples), "2 channel(s)"},
        {"44.1 kHz", makeWav({1, 1, 44100, 16}, twoSamples), "44100 Hz"},
        {"8-bit PCM", makeWav({1, 1, 16000, 8}, twoSamples), "8-bit"},
        {"64-bit float", makeWav({3, 1, 16000, 64}, twoSamples), "64-bit"},
        {"A-law", makeWav({6, 1, 16000, 16}, twoSamples), "format 6"},
        {"data cut short", makeWav({}, twoSamples, 400), "truncated data chunk"},
        {"no data chunk", makeWav({}, {}).chopped(8), "no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WavSamples audio = parseWavSamples(c.bytes);
        EXPECT_FALSE(audio.ok());
        EXPECT_TRUE(audio.error.contains(QLatin1String(c.reason))) << qPrintable(audio.error);
        EXPECT_TRUE(audio.samples.empty());
    }
}

TEST(WavReader, ReadsJfkPastItsListChunk) {
    TV_REQUIRE_FIXTURE(wavPath, "jfk.wav");
    const WavSamples audio = readWavSamples(wavPath);
    ASSERT_TRUE(audio.ok()) << qPrintable(audio.error);
    // 11 seconds are 176000 samples; the tolerance allows 160 either way.
    EXPECT_NEAR(audio.seconds(), 11.0, 0.01);
}

}  // namespace
}  // namespace tv::test
