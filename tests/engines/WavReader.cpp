/*
 * Turns the bytes of a WAV file into float samples, or into a reason why they were refused. The
 * file reader only loads the bytes and passes them to the parser, which walks the chunks in order,
 * remembers the format and returns at the first data chunk. The format chunk must therefore come
 * before the data. Samples are filled in only on success.
 */
#include "engines/WavReader.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace tv::test {

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;

WavSamples failure(const QString& why) { return WavSamples{{}, why}; }

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }

}  // namespace

WavSamples parseWavSamples(const QByteArray& bytes) {
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    // The 12 bytes are "RIFF", a 4-byte size and "WAVE". The size is not checked; the real byte
    // count bounds the walk instead.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return failure(QStringLiteral("not a RIFF/WAVE file"));

    bool haveFormat = false;
    quint16 format = 0, channels = 0, bits = 0;
    quint32 rate = 0;
    // Chunks other than "fmt " and "data" (LIST, fact, …) are skipped; chunks are padded to even sizes.
    for (qsizetype pos = 12; pos + 8 <= size;) {
        const char* id = data + pos;
        const qsizetype length = u32(data + pos + 4);
        const qsizetype body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The fields read below end at byte 16; a longer chunk is accepted and its extra bytes
            // are skipped.
            if (length < 16 || body + length > size) return failure(QStringLiteral("truncated fmt chunk"));
            format = u16(data + body);
            channels = u16(data + body + 2);
            rate = u32(data + body + 4);
            bits = u16(data + body + 14);
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return failure(QStringLiteral("data chunk before fmt chunk"));
            const bool pcm16 = format == kFormatPcm && bits == 16;
            const bool float32 = format == kFormatFloat && bits == 32;
            if (channels != 1 || rate != 16000 || (!pcm16 && !float32))
                return failure(QStringLiteral("unsupported WAV: format %1, %2 channel(s), %3 Hz, %4-bit "
                                              "(need 16 kHz mono, 16-bit PCM or 32-bit float)")
                                   .arg(format)
                                   .arg(channels)
                                   .arg(rate)
                                   .arg(bits));
            if (body + length > size) return failure(QStringLiteral("truncated data chunk"));
            // The check above leaves only 16 or 32 bits, so the width is 2 or 4 and the division
            // cannot be by zero. An incomplete last sample is dropped: 5 bytes of 16-bit PCM give
            // 2 samples.
            const qsizetype width = bits / 8;
            WavSamples audio;
            audio.samples.resize(static_cast<std::size_t>(length / width));
            const char* p = data + body;
            for (float& s : audio.samples) {
                if (pcm16) {
                    // Maps -32768 to exactly -1 and 16384 to 0.5; the largest value, 32767, stays
                    // just below 1.
                    s = static_cast<float>(qFromLittleEndian<qint16>(p)) / 32768.0f;
                } else {
                    const quint32 raw = u32(p);
                    std::memcpy(&s, &raw, sizeof s);
                }
                p += width;
            }
            return audio;
        }
        // An odd length is followed by one pad byte: a 3-byte chunk with its body at 20 puts the
        // next chunk at 24. A length reaching past the end simply ends the loop.
        pos = body + length + (length & 1);
    }
    return failure(haveFormat ? QStringLiteral("no data chunk") : QStringLiteral("no fmt chunk"));
}

WavSamples readWavSamples(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    return parseWavSamples(file.readAll());
}

}  // namespace tv::test
