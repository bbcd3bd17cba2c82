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

namespace {

// One compressor and one decompressor per thread, reset between uses: setting one up costs more
// than compressing a packet of audio.
struct Streams {
    z_stream deflater{};
    z_stream inflater{};
    bool deflaterReady = false;
    bool inflaterReady = false;
    ~Streams() {
        if (deflaterReady) deflateEnd(&deflater);
        if (inflaterReady) inflateEnd(&inflater);
    }
};

Streams& streams() {
    thread_local Streams s;
    return s;
}

z_stream* deflater() {
    Streams& s = streams();
    if (!s.deflaterReady) {
        // Raw DEFLATE (negative window bits): the gzip framing is ours. The fastest level: audio
        // barely compresses, and every packet goes through here.
        if (deflateInit2(&s.deflater, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        s.deflaterReady = true;
    } else if (deflateReset(&s.deflater) != Z_OK) {
        return nullptr;
    }
    return &s.deflater;
}

z_stream* inflater() {
    Streams& s = streams();
    if (!s.inflaterReady) {
        if (inflateInit2(&s.inflater, -MAX_WBITS) != Z_OK) return nullptr;
        s.inflaterReady = true;
    } else if (inflateReset(&s.inflater) != Z_OK) {
        return nullptr;
    }
    return &s.inflater;
}

}  // namespace

QByteArray encode(QByteArrayView data) {
    z_stream* zs = deflater();
    if (!zs) throw Failure(Error::EncodeFailed);
    const uLong bound = deflateBound(zs, uLong(data.size()));
    QByteArray out;
    out.reserve(qsizetype(bound) + 18);
    out.append("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
    out.resize(10 + qsizetype(bound));
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs->avail_in = uInt(data.size());
    zs->next_out = reinterpret_cast<Bytef*>(out.data() + 10);
    zs->avail_out = uInt(bound);
    const int rc = deflate(zs, Z_FINISH);
    const uLong written = zs->total_out;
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

    z_stream* stream = inflater();
    if (!stream) throw Failure(Error::DecodeFailed);
    z_stream& zs = *stream;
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
    if (!ended) throw Failure(Error::DecodeFailed);
    const qsizetype trailer = member.size() - 8;
    if (littleEndianAt(member, trailer) != crc32(out) ||
        littleEndianAt(member, trailer + 4) != quint32(quint64(out.size()) & 0xFFFFFFFFu))
        throw Failure(Error::DecodeFailed);
    return out;
}

}  // namespace tv::GzipCodec
