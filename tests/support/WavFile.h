#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tv::test {

// A float WAV file as the recorders write it, read field by field so that tests can check the
// header exactly.
struct WavFile {
    QString riff, wave, fmtId, dataId;
    quint32 riffSize = 0, fmtSize = 0, byteRate = 0, dataSize = 0, sampleRate = 0;
    quint16 formatCode = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
    qint64 fileSize = 0;
    std::vector<float> samples;

    double durationSeconds() const { return sampleRate ? double(samples.size()) / channels / sampleRate : 0; }
};

// None when the file is missing or shorter than a 44-byte header.
std::optional<WavFile> readWav(const QString& path);

}  // namespace tv::test
