#include "cloud_asr/GzipCodec.h"

#include <zlib.h>

namespace tv::GzipCodec {

namespace {

constexpr int kPassSize = 65536;
constexpr int kMaxPasses = 256;  // 16 MiB of output at most

void putLittleEndian(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 littleEndianAt(QByteArrayView data, qsizetype at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= quint32(quint8(data[at + i])) << (8 * i);
    return v;
}

}  // namespace

const char* Failure::what() const noexcept {
    switch (error_) {
    case Error::UnsupportedFlag: return "gzip: unsupported flag";
    case Error::EncodeFailed: return "gzip: encode failed";
    case Error::DecodeFailed: return "gzip: decode failed";
    case Error::TruncatedHeader: return "gzip: truncated header";
    case Error::BadMagic: return "gzip: bad magic";
    case Error::UnsupportedCompressionMethod: return "gzip: unsupported compression method";
    }
    return "gzip";
}

quint32 crc32(QByteArrayView data) {
    return quint32(::crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), z_size_t(data.size())));
}

QByteArray encode(QByteArrayView data) {
    z_stream zs{};
    // Raw DEFLATE (negative window bits): the gzip framing is ours. The fastest level: audio
    // barely compresses, and every packet goes through here.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(Error::EncodeFailed);
    const uLong bound = deflateBound(&zs, uLong(data.size()));
    QByteArray out;
    out.reserve(qsizetype(bound) + 18);
    out.append("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
    out.resize(10 + qsizetype(bound));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + 10);
    zs.avail_out = uInt(bound);
    const int rc = deflate(&zs, Z_FINISH);
    const uLong written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END || written == 0) throw Failure(Error::EncodeFailed);
    out.resize(10 + qsizetype(written));
    putLittleEndian(out, crc32(data));
    putLittleEndian(out, quint32(quint64(data.size()) & 0xFFFFFFFFu));
    return out;
}

QByteArray decode(QByteArrayView member) {
    if (member.size() < 18) throw Failure(Error::TruncatedHeader);
    if (quint8(member[0]) != 0x1F || quint8(member[1]) != 0x8B) throw Failure(Error::BadMagic);
    if (quint8(member[2]) != 8) throw Failure(Error::UnsupportedCompressionMethod);
    if (quint8(member[3]) != 0) throw Failure(Error::UnsupportedFlag, quint8(member[3]));
    const QByteArrayView body = member.sliced(10, member.size() - 18);

    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw Failure(Error::DecodeFailed);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = uInt(body.size());
    QByteArray out;
    bool ended = false;
    for (int pass = 0; pass < kMaxPasses && !ended; ++pass) {
        const qsizetype before = out.size();
        out.resize(before + kPassSize);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = kPassSize;
        const int rc = inflate(&zs, Z_FINISH);
        out.resize(before + (kPassSize - qsizetype(zs.avail_out)));
        if (rc == Z_STREAM_END) {
            ended = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            break;
        } else if (out.size() == before && zs.avail_in == 0) {
            break;  // the data ends early
        }
    }
    inflateEnd(&zs);
    if (!ended) throw Failure(Error::DecodeFailed);
    const qsizetype trailer = member.size() - 8;
    if (littleEndianAt(member, trailer) != crc32(out) ||
        littleEndianAt(member, trailer + 4) != quint32(quint64(out.size()) & 0xFFFFFFFFu))
        throw Failure(Error::DecodeFailed);
    return out;
}

}  // namespace tv::GzipCodec
