#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tv::WavAudio {

// A WAV file's header fields as stored (sizes as the headers state them, not as found).
struct Header {
    quint16 formatCode = 0;  // 1 integer PCM, 3 float, 0xFFFE extensible
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint32 riffSize = 0;
    quint32 fmtSize = 0;
    quint32 dataSize = 0;
    qint64 dataOffset = 0;  // where the samples start: 44 for the plain layout
    qint64 fileSize = 0;
};

// The header of a RIFF WAVE file with a format and a data chunk; none with a reason otherwise.
std::optional<Header> readHeader(const QString& path, QString* error);

// Reads a RIFF WAVE file (integer PCM of 8, 16 or 32 bits, or 32-bit float; any channel count
// and rate) as 16 kHz mono float samples. None with a reason when the file cannot be read.
std::optional<std::vector<float>> readMono16k(const QString& path, QString* error);

// Writes 16 kHz mono 32-bit float samples as a WAV file in one go; on failure no file is left.
bool writeFloat32Wav(const std::vector<float>& samples, const QString& path, QString* error);

}  // namespace tv::WavAudio
