#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tv::WavAudio {

// Reads a RIFF WAVE file (integer PCM of 8, 16 or 32 bits, or 32-bit float; any channel count
// and rate) as 16 kHz mono float samples. None with a reason when the file cannot be read.
std::optional<std::vector<float>> readMono16k(const QString& path, QString* error);

// Writes 16 kHz mono 32-bit float samples as a WAV file in one go; on failure no file is left.
bool writeFloat32Wav(const std::vector<float>& samples, const QString& path, QString* error);

}  // namespace tv::WavAudio
