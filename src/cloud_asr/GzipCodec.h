#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <exception>

namespace tv {

// One gzip member (RFC 1952) around raw DEFLATE from zlib: the fixed header
// 1F 8B 08 00 00 00 00 00 00 FF, the data, CRC-32 and ISIZE little-endian.
namespace GzipCodec {

enum class Error {
    UnsupportedFlag,               // FLG is not 0 (flag() holds it)
    EncodeFailed,                  // the compressor failed
    DecodeFailed,                  // bad or short DEFLATE data, over 16 MiB, or a wrong CRC-32/ISIZE
    TruncatedHeader,               // fewer than 18 bytes
    BadMagic,                      // not 1F 8B
    UnsupportedCompressionMethod,  // CM is not 8
};

class Failure : public std::exception {
public:
    explicit Failure(Error error, quint8 flag = 0) : error_(error), flag_(flag) {}
    Error error() const { return error_; }
    quint8 flag() const { return flag_; }
    const char* what() const noexcept override;

private:
    Error error_;
    quint8 flag_;
};

// Throws Failure.
QByteArray encode(QByteArrayView data);
// Throws Failure. The trailer is checked: a member whose CRC-32 or size does not match its data
// fails with DecodeFailed. Bytes after the DEFLATE stream's end, before the trailer, are ignored.
QByteArray decode(QByteArrayView member);
quint32 crc32(QByteArrayView data);

}  // namespace GzipCodec
}  // namespace tv
