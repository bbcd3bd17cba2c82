#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tv::test {

// Samples as the engines take them: 16 kHz mono float in [-1, 1].
struct WavSamples {
    std::vector<float> samples;
    QString error;  // empty on success

    bool ok() const { return error.isEmpty(); }
    double seconds() const { return static_cast<double>(samples.size()) / 16000.0; }
};

// Reads 16 kHz mono WAV, 16-bit PCM or 32-bit float; anything else is refused with a reason.
WavSamples parseWavSamples(const QByteArray& bytes);
WavSamples readWavSamples(const QString& path);

}  // namespace tv::test
