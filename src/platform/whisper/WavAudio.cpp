/*
 * Reads WAV files into mono float samples and writes such samples back as WAV. Both readers load
 * the whole file and run the same chunk walk; one returns the stored header fields, the other
 * passes the data bytes on to AudioConverter. Every failure of the readers is reported through one
 * message that names the path.
 */
#include "platform/whisper/WavAudio.h"

#include "platform/audio/AudioConverter.h"
#include "platform/audio/WavWriter.h"

#include <QFile>
#include <QtEndian>

namespace tv::WavAudio {
namespace {

bool fail(QString* error, const QString& path, const QString& reason) {
    if (error) *error = QStringLiteral("Cannot read audio file %1: %2").arg(path, reason);
    return false;
}

// Maps format code and bit depth to a sample type. The code must be the resolved one: 0xFFFE
// itself matches nothing here, and neither does 24-bit PCM.
std::optional<SampleFormat> formatOf(quint16 code, quint16 bits) {
    if (code == 3 && bits == 32) return SampleFormat::Float32;
    if (code != 1) return std::nullopt;
    switch (bits) {
        case 8:
            return SampleFormat::UInt8;
        case 16:
            return SampleFormat::Int16;
        case 32:
            return SampleFormat::Int32;
        default:
            return std::nullopt;
    }
}

struct Parsed {
    Header header;
    const char* data = nullptr;
    // Data bytes present: a header written before the end of a recording may overstate them.
    qsizetype available = 0;
    quint16 encoding = 0;  // the format code, or an extensible header's sub-format
};

// Walks the chunks up to the data chunk; chunks are padded to even sizes.
std::optional<Parsed> parse(const QByteArray& bytes, const QString& path, QString* error) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        fail(error, path, QStringLiteral("not a WAV file"));
        return std::nullopt;
    }
    // The data pointer set below refers into `bytes`, so the caller must keep that array alive
    // while using it.
    Parsed out;
    out.header.riffSize = qFromLittleEndian<quint32>(bytes.constData() + 4);
    out.header.fileSize = bytes.size();
    bool haveFormat = false;
    // The loop needs a full 8-byte chunk header; fewer bytes left over at the end are ignored.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        // Clipped to the file: a chunk stating 1000 bytes with 600 left yields 600, while the
        // header keeps 1000.
        const qsizetype available = std::min<qsizetype>(size, bytes.size() - body);
        // The fields read here take 16 bytes, so a shorter format chunk is skipped like an unknown
        // one. A data chunk that comes before the format is skipped too.
        if (id == "fmt " && available >= 16) {
            const char* f = bytes.constData() + body;
            Header& h = out.header;
            h.fmtSize = size;
            h.formatCode = qFromLittleEndian<quint16>(f);
            h.channels = qFromLittleEndian<quint16>(f + 2);
            h.sampleRate = qFromLittleEndian<quint32>(f + 4);
            h.byteRate = qFromLittleEndian<quint32>(f + 8);
            h.blockAlign = qFromLittleEndian<quint16>(f + 12);
            h.bitsPerSample = qFromLittleEndian<quint16>(f + 14);
            // An extensible header carries the real code in the first two bytes of its sub-format,
            // at offset 24, hence the 26 bytes. If they are missing, 0xFFFE stays and formatOf()
            // refuses it.
            out.encoding = h.formatCode == 0xFFFE && available >= 26 ? qFromLittleEndian<quint16>(f + 24)
                                                                     : h.formatCode;
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            out.header.dataSize = size;
            out.header.dataOffset = body;
            out.data = bytes.constData() + body;
            out.available = available;
            return out;
        }
        // Steps by the stated size plus padding: a body at 20 with size 5 puts the next chunk at
        // 26. A size past the end of the file ends the loop.
        at = body + qsizetype(size) + (size & 1);
    }
    fail(error, path, QStringLiteral("no audio data"));
    return std::nullopt;
}

std::optional<QByteArray> readAll(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace

std::optional<Header> readHeader(const QString& path, QString* error) {
    const auto bytes = readAll(path, error);
    if (!bytes) return std::nullopt;
    const auto parsed = parse(*bytes, path, error);
    if (!parsed) return std::nullopt;
    return parsed->header;
}

std::optional<std::vector<float>> readMono16k(const QString& path, QString* error) {
    const auto bytes = readAll(path, error);
    if (!bytes) return std::nullopt;
    const auto parsed = parse(*bytes, path, error);
    if (!parsed) return std::nullopt;
    const Header& h = parsed->header;
    const quint16 code = parsed->encoding;
    const auto sampleFormat = formatOf(code, h.bitsPerSample);
    // Zero channels must be refused before the remainder by the frame size is taken below.
    if (!sampleFormat || h.channels == 0 || h.sampleRate == 0) {
        fail(error, path,
             QStringLiteral("unsupported encoding (format %1, %2 bits)").arg(code).arg(h.bitsPerSample));
        return std::nullopt;
    }
    const CaptureFormat format{int(h.sampleRate), int(h.channels), *sampleFormat};

    QString reason;
    auto converter = AudioConverter::create(format, &reason);
    std::vector<float> samples;
    // Drops a trailing partial frame: with 16-bit stereo, 4 bytes a frame, 1003 bytes present
    // become 1000.
    const qsizetype usable = parsed->available - parsed->available % format.bytesPerFrame();
    if (!converter || !converter->convert(parsed->data, usable, samples, &reason)) {
        fail(error, path, reason);
        return std::nullopt;
    }
    return samples;
}

bool writeFloat32Wav(const std::vector<float>& samples, const QString& path, QString* error) {
    WavWriter writer;
    if (!writer.open(path, AudioConverter::kTargetRate, 1, error)) return false;
    const bool written = writer.write(samples.data(), qsizetype(samples.size()), error);
    // Closing counts as part of the write, since it can still fail; success needs both.
    if (written && writer.close(error)) return true;
    // A half-written file is no recording.
    writer.close();
    QFile::remove(path);
    return false;
}

}  // namespace tv::WavAudio
