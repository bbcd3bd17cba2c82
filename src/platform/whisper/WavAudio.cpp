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

}  // namespace

std::optional<std::vector<float>> readMono16k(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        fail(error, path, QStringLiteral("not a WAV file"));
        return std::nullopt;
    }

    std::optional<CaptureFormat> format;
    const char* data = nullptr;
    qsizetype dataSize = 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = std::min<qsizetype>(size, bytes.size() - body);
        if (id == "fmt " && available >= 16) {
            const char* f = bytes.constData() + body;
            quint16 code = qFromLittleEndian<quint16>(f);
            const quint16 channels = qFromLittleEndian<quint16>(f + 2);
            const quint32 rate = qFromLittleEndian<quint32>(f + 4);
            const quint16 bits = qFromLittleEndian<quint16>(f + 14);
            if (code == 0xFFFE && available >= 26) code = qFromLittleEndian<quint16>(f + 24);  // extensible
            const auto sampleFormat = formatOf(code, bits);
            if (!sampleFormat || channels == 0 || rate == 0) {
                fail(error, path,
                     QStringLiteral("unsupported encoding (format %1, %2 bits)").arg(code).arg(bits));
                return std::nullopt;
            }
            format = CaptureFormat{int(rate), int(channels), *sampleFormat};
        } else if (id == "data") {
            data = bytes.constData() + body;
            dataSize = available;  // a header written before the end of recording may overstate it
            break;
        }
        at = body + size + (size & 1);
    }
    if (!format || !data) {
        fail(error, path, QStringLiteral("no audio data"));
        return std::nullopt;
    }

    QString reason;
    auto converter = AudioConverter::create(*format, &reason);
    std::vector<float> samples;
    if (!converter ||
        !converter->convert(data, dataSize - dataSize % format->bytesPerFrame(), samples, &reason)) {
        fail(error, path, reason);
        return std::nullopt;
    }
    return samples;
}

bool writeFloat32Wav(const std::vector<float>& samples, const QString& path, QString* error) {
    WavWriter writer;
    if (!writer.open(path, AudioConverter::kTargetRate, 1, error)) return false;
    const bool written = writer.write(samples.data(), qsizetype(samples.size()), error);
    if (written && writer.close(error)) return true;
    // A half-written file is no recording.
    writer.close();
    QFile::remove(path);
    return false;
}

}  // namespace tv::WavAudio
