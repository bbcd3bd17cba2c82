#include "cloud_asr/VolcFrame.h"

#include "cloud_asr/GzipCodec.h"

#include <QStringDecoder>

namespace tv::VolcFrame {

namespace {

quint32 bigEndianAt(const QByteArray& data, qsizetype at) {
    return (quint32(quint8(data[at])) << 24) | (quint32(quint8(data[at + 1])) << 16) |
           (quint32(quint8(data[at + 2])) << 8) | quint32(quint8(data[at + 3]));
}

void putBigEndian(QByteArray& out, quint32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

QString DecodeError::description() const {
    switch (kind_) {
    case Kind::Truncated: return QStringLiteral("truncated frame (%1)").arg(stage());
    case Kind::UnsupportedProtocolVersion: return QStringLiteral("unsupported protocol version %1").arg(value_);
    case Kind::UnsupportedHeaderSize: return QStringLiteral("unsupported header size %1").arg(value_);
    case Kind::UnknownMessageType: return QStringLiteral("unknown message type %1").arg(value_);
    case Kind::UnknownSerialization: return QStringLiteral("unknown serialization %1").arg(value_);
    case Kind::UnknownCompression: return QStringLiteral("unknown compression %1").arg(value_);
    case Kind::GzipFailed: return QStringLiteral("payload does not decompress");
    }
    return {};
}

QByteArray encodeHeader(MessageType type, quint8 flags, Serialization serialization, Compression compression) {
    QByteArray h(4, '\0');
    h[0] = char(0x11);
    h[1] = char((quint8(type) << 4) | (flags & 0x0F));
    h[2] = char((quint8(serialization) << 4) | (quint8(compression) & 0x0F));
    return h;
}

QByteArray encodeFrame(MessageType type, quint8 flags, Serialization serialization, Compression compression,
                       const QByteArray& payload) {
    const QByteArray body = compression == Compression::Gzip ? GzipCodec::encode(payload) : payload;
    QByteArray frame = encodeHeader(type, flags, serialization, compression);
    frame.reserve(8 + body.size());
    putBigEndian(frame, quint32(body.size()));
    frame += body;
    return frame;
}

DecodedFrame decodeFrame(const QByteArray& m) {
    if (m.size() < 4) throw DecodeError::truncated("header");
    const quint8 b0 = quint8(m[0]), b1 = quint8(m[1]), b2 = quint8(m[2]);
    if ((b0 >> 4) != 1) throw DecodeError(DecodeError::Kind::UnsupportedProtocolVersion, b0 >> 4);
    if ((b0 & 0x0F) != 1) throw DecodeError(DecodeError::Kind::UnsupportedHeaderSize, b0 & 0x0F);
    const quint8 type = b1 >> 4;
    if (type != 1 && type != 2 && type != 9 && type != 15) throw DecodeError(DecodeError::Kind::UnknownMessageType, type);
    if ((b2 >> 4) >= 2) throw DecodeError(DecodeError::Kind::UnknownSerialization, b2 >> 4);
    if ((b2 & 0x0F) >= 2) throw DecodeError(DecodeError::Kind::UnknownCompression, b2 & 0x0F);

    DecodedFrame f;
    f.messageType = MessageType(type);
    f.flags = b1 & 0x0F;
    f.serialization = Serialization(b2 >> 4);
    f.compression = Compression(b2 & 0x0F);
    qsizetype at = 4;
    const auto left = [&] { return m.size() - at; };
    if (f.flags & 0x1) {
        if (left() < 4) throw DecodeError::truncated("sequence");
        f.sequence = qint32(bigEndianAt(m, at));
        at += 4;
    }
    if (f.flags & 0x4) {
        if (left() < 4) throw DecodeError::truncated("event_id");
        f.eventID = bigEndianAt(m, at);
        at += 4;
        if (left() < 4) throw DecodeError::truncated("connect_id_size");
        const quint32 n = bigEndianAt(m, at);
        at += 4;
        if (quint64(left()) < n) throw DecodeError::truncated("connect_id");
        f.connectID = strictUtf8(m.mid(at, qsizetype(n)));
        at += qsizetype(n);
    }
    if (f.messageType == MessageType::ServerError) {
        // Code, message size and message follow directly; the message alone may be compressed.
        QByteArray rest = m.mid(at);
        if (f.compression == Compression::Gzip && rest.size() > 8) {
            try {
                rest = rest.left(8) + GzipCodec::decode(QByteArrayView(rest).sliced(8));
            } catch (const GzipCodec::Failure&) {
                throw DecodeError(DecodeError::Kind::GzipFailed, 0);
            }
            const quint32 size = quint32(rest.size() - 8);
            for (int i = 0; i < 4; ++i) rest[4 + i] = char((size >> (24 - 8 * i)) & 0xFF);
        }
        f.payload = rest;
        return f;
    }
    if (left() < 4) throw DecodeError::truncated("payload_size");
    const quint32 size = bigEndianAt(m, at);
    at += 4;
    if (quint64(left()) < size) throw DecodeError::truncated("payload");
    f.payload = m.mid(at, qsizetype(size));
    if (f.compression == Compression::Gzip) {
        try {
            f.payload = GzipCodec::decode(f.payload);
        } catch (const GzipCodec::Failure&) {
            throw DecodeError(DecodeError::Kind::GzipFailed, 0);
        }
    }
    return f;
}

ServerErrorPayload parseServerError(const DecodedFrame& frame) {
    const QByteArray& p = frame.payload;
    if (p.size() < 8) return {0, QStringLiteral("short error frame")};
    ServerErrorPayload out;
    out.code = bigEndianAt(p, 0);
    const quint64 size = bigEndianAt(p, 4);
    const qsizetype end = qsizetype(std::min<quint64>(8 + size, quint64(p.size())));
    out.message = strictUtf8(p.mid(8, end - 8)).value_or(QString());
    return out;
}

}  // namespace tv::VolcFrame
