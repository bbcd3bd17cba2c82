#pragma once

#include <QByteArray>

#include <span>

namespace tv::PCMConverter {

// 32-bit float samples to signed 16-bit little-endian PCM, two bytes a sample: x below 1 becomes
// max(x, -1) * 32767 in single precision, truncated toward zero; 1 and above become 32767; NaN
// becomes 0 (silence, not a full-scale click). -32768 never occurs.
QByteArray float32ToPcmLE16(std::span<const float> samples);

}  // namespace tv::PCMConverter
