#pragma once

#include <QFile>
#include <QString>

namespace tv {

// Writes a RIFF "WAVE" file of little-endian 32-bit IEEE float samples: a 16-byte format chunk
// (format code 3) and one data chunk. The header's sizes are written as zero at open and made
// final by close(). Not thread-safe: hand it from thread to thread with proper ordering.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates or truncates the file and writes the header.
    bool open(const QString& path, int sampleRate, int channelCount, QString* error);
    bool isOpen() const { return file_.isOpen(); }
    // Appends interleaved samples.
    bool write(const float* samples, qsizetype count, QString* error);
    // Patches the RIFF and data sizes and closes the file. Does nothing when not open.
    bool close(QString* error = nullptr);

    qint64 sampleCount() const { return dataBytes_ / 4; }

private:
    QFile file_;
    int sampleRate_ = 0;
    int channelCount_ = 0;
    qint64 dataBytes_ = 0;
    bool failed_ = false;
};

}  // namespace tv
