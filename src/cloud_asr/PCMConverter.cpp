#include "cloud_asr/PCMConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tv::PCMConverter {

QByteArray float32ToPcmLE16(std::span<const float> samples) {
    QByteArray out(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    for (const float x : samples) {
        float v;
        if (std::isnan(x))
            v = 0.0f;
        else if (x < 1.0f)
            v = std::max(x, -1.0f) * 32767.0f;
        else
            v = 32767.0f;
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        *p++ = static_cast<unsigned char>(s & 0xFF);
        *p++ = static_cast<unsigned char>(s >> 8);
    }
    return out;
}

}  // namespace tv::PCMConverter
