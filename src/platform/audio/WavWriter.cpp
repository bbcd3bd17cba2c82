#include "platform/audio/WavWriter.h"

#include "base/PrivateFiles.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace tv {
namespace {

constexpr qint64 kHeaderBytes = 44;
constexpr qint64 kMaxDataBytes = std::numeric_limits<quint32>::max() - (kHeaderBytes - 8);

void put16(char* at, quint16 v) { qToLittleEndian(v, at); }
void put32(char* at, quint32 v) { qToLittleEndian(v, at); }

std::array<char, kHeaderBytes> header(int sampleRate, int channels, quint32 dataBytes) {
    std::array<char, kHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, 36 + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 3);  // IEEE float
    put16(h.data() + 22, static_cast<quint16>(channels));
    put32(h.data() + 24, static_cast<quint32>(sampleRate));
    put32(h.data() + 28, static_cast<quint32>(sampleRate * channels * 4));
    put16(h.data() + 32, static_cast<quint16>(channels * 4));
    put16(h.data() + 34, 32);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, dataBytes);
    return h;
}

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const QString& path, int sampleRate, int channelCount, QString* error) {
    close();
    file_.setFileName(path);
    dataBytes_ = 0;
    failed_ = false;
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        if (error) *error = file_.errorString();
        return false;
    }
    // A recording is the user's voice: private whatever the umask.
    (void)::fchmod(file_.handle(), PrivateFiles::kFileMode);
    const auto h = header(sampleRate, channelCount, 0);
    if (file_.write(h.data(), kHeaderBytes) != kHeaderBytes) {
        if (error) *error = file_.errorString();
        file_.close();
        return false;
    }
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    return true;
}

bool WavWriter::write(const float* samples, qsizetype count, QString* error) {
    if (!file_.isOpen()) {
        if (error) *error = QStringLiteral("file not open");
        return false;
    }
    if (count <= 0) return true;
    const qint64 bytes = qint64(count) * 4;
    if (dataBytes_ + bytes > kMaxDataBytes) {
        if (error) *error = QStringLiteral("WAV size limit reached");
        return false;
    }
    qint64 written;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        written = file_.write(reinterpret_cast<const char*>(samples), bytes);
    } else {
        std::vector<char> le(static_cast<size_t>(bytes));
        qToLittleEndian<float>(samples, count, le.data());
        written = file_.write(le.data(), bytes);
    }
    if (written > 0) dataBytes_ += written - written % 4;
    if (written != bytes) {
        if (error) *error = file_.errorString();
        // Keep whole samples only: the next write goes over a cut one, close() trims the file.
        failed_ = true;
        file_.seek(kHeaderBytes + dataBytes_);
        return false;
    }
    return true;
}

bool WavWriter::close(QString* error) {
    if (!file_.isOpen()) return true;
    const auto h = header(sampleRate_, channelCount_, static_cast<quint32>(dataBytes_));
    bool ok = true;
    if (failed_) ok = file_.resize(kHeaderBytes + dataBytes_);
    ok = ok && file_.seek(0) && file_.write(h.data(), kHeaderBytes) == kHeaderBytes && file_.flush();
    if (!ok && error) *error = file_.errorString();
    file_.close();
    return ok;
}

}  // namespace tv
