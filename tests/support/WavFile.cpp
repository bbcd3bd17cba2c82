#include "support/WavFile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace tv::test {

std::optional<WavFile> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44) return std::nullopt;
    const char* p = bytes.constData();
    auto u32 = [p](int at) { return qFromLittleEndian<quint32>(p + at); };
    auto u16 = [p](int at) { return qFromLittleEndian<quint16>(p + at); };
    WavFile wav;
    wav.fileSize = bytes.size();
    wav.riff = QString::fromLatin1(p, 4);
    wav.riffSize = u32(4);
    wav.wave = QString::fromLatin1(p + 8, 4);
    wav.fmtId = QString::fromLatin1(p + 12, 4);
    wav.fmtSize = u32(16);
    wav.formatCode = u16(20);
    wav.channels = u16(22);
    wav.sampleRate = u32(24);
    wav.byteRate = u32(28);
    wav.blockAlign = u16(32);
    wav.bitsPerSample = u16(34);
    wav.dataId = QString::fromLatin1(p + 36, 4);
    wav.dataSize = u32(40);
    const qint64 available = qMin<qint64>(wav.dataSize, bytes.size() - 44);
    wav.samples.resize(static_cast<size_t>(available / 4));
    for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = qFromLittleEndian<float>(p + 44 + 4 * qsizetype(i));
    return wav;
}

}  // namespace tv::test
