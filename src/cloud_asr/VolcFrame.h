#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>

namespace tv {

// The binary frames of the Volcengine streaming speech service: a 4-byte header, optional
// sequence and event blocks, then (for every type but the server error) a big-endian payload
// size and the payload. A server error frame carries, after the header, the error code (u32), the
// message size (u32) and the message: no payload size.
namespace VolcFrame {

enum class MessageType : quint8 { FullClientRequest = 1, AudioOnlyRequest = 2, FullServerResponse = 9, ServerError = 15 };
enum class Serialization : quint8 { Raw = 0, Json = 1 };
enum class Compression : quint8 { None = 0, Gzip = 1 };
constexpr quint8 kLastPacket = 2;

struct DecodedFrame {
    MessageType messageType = MessageType::FullServerResponse;
    quint8 flags = 0;
    Serialization serialization = Serialization::Raw;
    Compression compression = Compression::None;
    std::optional<qint32> sequence;
    std::optional<quint32> eventID;
    std::optional<QString> connectID;
    // Gzip-decoded when compressed. For a server error: code, message size and message.
    QByteArray payload;
    friend bool operator==(const DecodedFrame&, const DecodedFrame&) = default;
};

class DecodeError : public std::exception {
public:
    enum class Kind {
        Truncated,  // stage(): "header", "sequence", "event_id", "connect_id_size", "connect_id",
                    // "payload_size", "payload"
        UnsupportedProtocolVersion,
        UnsupportedHeaderSize,
        UnknownMessageType,
        UnknownSerialization,
        UnknownCompression,
        GzipFailed,
    };
    static DecodeError truncated(const char* stage) { return DecodeError(Kind::Truncated, 0, stage); }
    DecodeError(Kind kind, quint8 value, const char* stage = "") : kind_(kind), value_(value), stage_(stage) {}
    Kind kind() const { return kind_; }
    quint8 value() const { return value_; }
    QString stage() const { return QString::fromLatin1(stage_); }
    QString description() const;
    const char* what() const noexcept override { return "Volcengine frame decode error"; }
    friend bool operator==(const DecodeError& a, const DecodeError& b) {
        return a.kind_ == b.kind_ && a.value_ == b.value_ && a.stage() == b.stage();
    }

private:
    Kind kind_;
    quint8 value_;
    const char* stage_;
};

QByteArray encodeHeader(MessageType type, quint8 flags, Serialization serialization, Compression compression);
// Header, payload size (u32 big-endian) and payload, gzip-encoded first when asked (a
// GzipCodec::Failure propagates).
QByteArray encodeFrame(MessageType type, quint8 flags, Serialization serialization, Compression compression,
                       const QByteArray& payload);
// Throws DecodeError.
DecodedFrame decodeFrame(const QByteArray& message);

struct ServerErrorPayload {
    quint32 code = 0;
    QString message;
};
// Payloads under 8 bytes give code 0 and "short error frame"; a message size past the end is cut;
// a message that is not UTF-8 reads as empty.
ServerErrorPayload parseServerError(const DecodedFrame& frame);

}  // namespace VolcFrame
}  // namespace tv
