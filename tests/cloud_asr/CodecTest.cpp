#include "cloud_asr/GzipCodec.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/VolcFrame.h"

#include "ZlibReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tv {
namespace {

std::optional<GzipCodec::Error> decodeError(const QByteArray& member) {
    try {
        GzipCodec::decode(member);
    } catch (const GzipCodec::Failure& f) {
        return f.error();
    }
    return std::nullopt;
}

TEST(GzipCodec, AgreesWithZlibBothWays) {
    QByteArray pcm;
    for (int i = 0; i < 3200; ++i) pcm.append(char((i * 37) % 251));
    const QByteArray json = R"({"user":{"uid":"talvaron-1234"},"audio":{"format":"pcm","rate":16000}})";
    for (const QByteArray& data : {QByteArray(), QByteArray("a"), pcm, json, QByteArray(200000, 'x')}) {
        const QByteArray ours = GzipCodec::encode(data);
        EXPECT_EQ(ours.left(10), QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
        EXPECT_EQ(zlibGunzip(ours), data);
        EXPECT_EQ(GzipCodec::decode(zlibGzip(data)), data);
        EXPECT_EQ(GzipCodec::decode(ours), data);
        // The trailer: CRC-32 and size, little-endian.
        const quint32 crc = GzipCodec::crc32(data);
        EXPECT_EQ(ours.right(8).left(4), QByteArray(reinterpret_cast<const char*>(&crc), 4));
        EXPECT_EQ(crc, quint32(::crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))));
    }
    // Decoding a slice reads from the slice's own first byte.
    const QByteArray framed = "junk" + GzipCodec::encode("inner") + "tail";
    EXPECT_EQ(GzipCodec::decode(QByteArrayView(framed).sliced(4, framed.size() - 8)), "inner");
}

TEST(GzipCodec, RefusesDamagedMembers) {
    const QByteArray good = GzipCodec::encode("hello hello hello");
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x01);
    QByteArray badSize = good;
    badSize[badSize.size() - 1] = char(0x7F);
    QByteArray named = zlibGzip("x");
    named[3] = char(0x08);
    QByteArray method = good;
    method[2] = char(7);
    struct Case {
        const char* name;
        QByteArray member;
        GzipCodec::Error error;
    };
    for (const Case& c : std::vector<Case>{
             {"wrong CRC-32", badCrc, GzipCodec::Error::DecodeFailed},
             {"wrong size", badSize, GzipCodec::Error::DecodeFailed},
             {"17 bytes", good.left(17), GzipCodec::Error::TruncatedHeader},
             {"18 bytes, empty body", good.left(10) + QByteArray(8, '\0'), GzipCodec::Error::DecodeFailed},
             {"bad magic", "\x1F\x8C" + good.mid(2), GzipCodec::Error::BadMagic},
             {"method", method, GzipCodec::Error::UnsupportedCompressionMethod},
             {"FNAME", named, GzipCodec::Error::UnsupportedFlag},
             {"body cut short", good.left(12) + good.right(8), GzipCodec::Error::DecodeFailed},
         }) {
        EXPECT_EQ(decodeError(c.member), c.error) << c.name;
    }
    try {
        GzipCodec::decode(named);
    } catch (const GzipCodec::Failure& f) {
        EXPECT_EQ(f.flag(), 8);
    }
    // More than 16 MiB of output is refused.
    EXPECT_EQ(decodeError(GzipCodec::encode(QByteArray(17 * 1024 * 1024, '\0'))), GzipCodec::Error::DecodeFailed);
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

QByteArray be32(quint32 v) { return bytes({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF}); }

using VolcFrame::DecodeError;

std::optional<DecodeError> frameError(const QByteArray& message) {
    try {
        VolcFrame::decodeFrame(message);
    } catch (const DecodeError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(VolcFrame, DecodeRefusals) {
    struct Case {
        const char* name;
        QByteArray message;
        DecodeError error;
    };
    const QByteArray response = bytes({0x11, 0x90, 0x10, 0x00});
    for (const Case& c : std::vector<Case>{
             {"3 bytes", bytes({0x11, 0x90, 0x10}), DecodeError::truncated("header")},
             {"version 2", bytes({0x21, 0x90, 0x10, 0}) + be32(0), {DecodeError::Kind::UnsupportedProtocolVersion, 2}},
             {"header size 2", bytes({0x12, 0x90, 0x10, 0}) + be32(0), {DecodeError::Kind::UnsupportedHeaderSize, 2}},
             {"type 3", bytes({0x11, 0x30, 0x10, 0}) + be32(0), {DecodeError::Kind::UnknownMessageType, 3}},
             {"serialization first", bytes({0x11, 0x90, 0x22, 0}) + be32(0), {DecodeError::Kind::UnknownSerialization, 2}},
             {"compression", bytes({0x11, 0x90, 0x12, 0}) + be32(0), {DecodeError::Kind::UnknownCompression, 2}},
             {"sequence cut", bytes({0x11, 0x91, 0x10, 0, 0, 0}), DecodeError::truncated("sequence")},
             {"event id cut", bytes({0x11, 0x94, 0x10, 0, 0}), DecodeError::truncated("event_id")},
             {"connect id size cut", bytes({0x11, 0x94, 0x10, 0}) + be32(7), DecodeError::truncated("connect_id_size")},
             {"connect id cut", bytes({0x11, 0x94, 0x10, 0}) + be32(7) + be32(5) + "abc", DecodeError::truncated("connect_id")},
             {"payload size cut", response + bytes({0, 0}), DecodeError::truncated("payload_size")},
             {"payload one byte short", response + be32(4) + "abc", DecodeError::truncated("payload")},
             {"gzip empty", bytes({0x11, 0x90, 0x11, 0}) + be32(0), {DecodeError::Kind::GzipFailed, 0}},
             {"gzip malformed", bytes({0x11, 0x90, 0x11, 0}) + be32(20) + QByteArray(20, 'z'), {DecodeError::Kind::GzipFailed, 0}},
         }) {
        EXPECT_EQ(frameError(c.message), c.error) << c.name;
    }
}

TEST(VolcFrame, DecodesBlocksAndPayloads) {
    // Flags 2 alone add no block; a non-zero fourth byte is accepted; bytes past the payload ignored.
    auto f = VolcFrame::decodeFrame(bytes({0x11, 0x92, 0x10, 0x7F}) + be32(3) + "abcXYZ");
    EXPECT_EQ(f.flags, 2);
    EXPECT_EQ(f.payload, "abc");
    EXPECT_FALSE(f.sequence);
    EXPECT_FALSE(f.eventID);
    // Flags 3: a sequence number (signed) and the last-packet bit.
    f = VolcFrame::decodeFrame(bytes({0x11, 0x93, 0x10, 0}) + be32(0xFFFFFFFE) + be32(0));
    EXPECT_EQ(f.sequence, -2);
    EXPECT_EQ(f.flags & VolcFrame::kLastPacket, 2);
    // Flags 4: the event id is kept, a connect id that is not UTF-8 is not.
    f = VolcFrame::decodeFrame(bytes({0x11, 0x94, 0x10, 0}) + be32(150) + be32(2) + bytes({0xC3, 0x28}) + be32(0));
    EXPECT_EQ(f.eventID, 150u);
    EXPECT_FALSE(f.connectID);
    // Gzip payloads are decoded.
    const QByteArray gz = GzipCodec::encode(R"({"result":{"text":"hi"}})");
    f = VolcFrame::decodeFrame(bytes({0x11, 0x91, 0x11, 0}) + be32(1) + be32(quint32(gz.size())) + gz);
    EXPECT_EQ(f.payload, R"({"result":{"text":"hi"}})");
    EXPECT_EQ(f.serialization, VolcFrame::Serialization::Json);
}

TEST(VolcFrame, ServerErrorsInTheVendorsLayout) {
    // Header, code, message size, message: no payload size before the code.
    const QByteArray header = bytes({0x11, 0xF0, 0x10, 0x00});
    struct Case {
        const char* name;
        QByteArray message;
        quint32 code;
        QString text;
    };
    for (const Case& c : std::vector<Case>{
             {"whole", header + be32(45000001) + be32(13) + "invalid token", 45000001, "invalid token"},
             {"7 bytes", header + bytes({0, 0, 0, 1, 0, 0, 0}), 0, "short error frame"},
             {"size past the end", header + be32(7) + be32(1000) + "twelve bytes", 7, "twelve bytes"},
             {"not UTF-8", header + be32(9) + be32(2) + bytes({0xC3, 0x28}), 9, ""},
         }) {
        const auto frame = VolcFrame::decodeFrame(c.message);
        EXPECT_EQ(frame.messageType, VolcFrame::MessageType::ServerError) << c.name;
        const auto error = VolcFrame::parseServerError(frame);
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, c.text) << c.name;
    }
}

TEST(VolcFrame, EncodesTheClientsFrames) {
    EXPECT_EQ(VolcFrame::encodeHeader(VolcFrame::MessageType::FullClientRequest, 0, VolcFrame::Serialization::Json,
                                      VolcFrame::Compression::Gzip),
              bytes({0x11, 0x10, 0x11, 0x00}));
    const QByteArray last = VolcFrame::encodeFrame(VolcFrame::MessageType::AudioOnlyRequest, VolcFrame::kLastPacket,
                                                   VolcFrame::Serialization::Raw, VolcFrame::Compression::Gzip, {});
    const QByteArray empty = GzipCodec::encode({});
    EXPECT_EQ(last, bytes({0x11, 0x22, 0x01, 0x00}) + be32(quint32(empty.size())) + empty);
    const auto decoded = VolcFrame::decodeFrame(
        VolcFrame::encodeFrame(VolcFrame::MessageType::AudioOnlyRequest, 0, VolcFrame::Serialization::Raw,
                               VolcFrame::Compression::Gzip, "pcm bytes"));
    EXPECT_EQ(decoded.messageType, VolcFrame::MessageType::AudioOnlyRequest);
    EXPECT_EQ(decoded.payload, "pcm bytes");
}

TEST(PCMConverter, RoundsTowardZeroClampsAndSilencesNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        qint16 expected;
    };
    for (const Case& c : std::vector<Case>{{0.5f, 16383},
                                           {-0.5f, -16383},
                                           {0.25f, 8191},
                                           {0.99999f, 32766},
                                           {1.0f, 32767},
                                           {1.5f, 32767},
                                           {inf, 32767},
                                           {-1.0f, -32767},
                                           {-3.0f, -32767},
                                           {-inf, -32767},
                                           {std::nanf(""), 0},
                                           {0.00001f, 0},
                                           {-0.0f, 0},
                                           {1.0f / 32767.0f, 1}}) {
        const float in[] = {c.x};
        const QByteArray pcm = PCMConverter::float32ToPcmLE16(in);
        ASSERT_EQ(pcm.size(), 2);
        EXPECT_EQ(qint16(quint8(pcm[0]) | (quint8(pcm[1]) << 8)), c.expected) << c.x;
    }
    const float three[] = {0.5f, -1.0f, 1.0f};
    EXPECT_EQ(PCMConverter::float32ToPcmLE16(three), bytes({0xFF, 0x3F, 0x01, 0x80, 0xFF, 0x7F}));
    EXPECT_TRUE(PCMConverter::float32ToPcmLE16({}).isEmpty());
}

}  // namespace
}  // namespace tv
