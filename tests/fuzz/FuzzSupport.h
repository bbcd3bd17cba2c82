#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// What every fuzz target shares: the input as Qt bytes, one application object, and a scratch
// folder that is the data and config root for the whole run (files the parsers read are written
// there, never next to the user's own).
namespace tv::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The scratch folder; removed when the run ends.
inline const QString& scratch() {
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

// Points the data and settings roots at the scratch folder and makes the application object.
// Call from LLVMFuzzerInitialize, before anything reads a path.
inline void initialize(int* argc, char*** argv) {
    const QByteArray root = scratch().toLocal8Bit();
    setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);  // lives for the run
    (void)app;
}

// The input written to `name` in the scratch folder, replacing what was there.
inline QString writeScratchFile(const QString& name, const QByteArray& content) {
    const QString path = scratch() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
    return path;
}

// Splits the input at the first NUL: lets one input carry two strings.
inline std::pair<QByteArray, QByteArray> splitAtNul(const QByteArray& input) {
    const qsizetype at = input.indexOf('\0');
    if (at < 0) return {input, {}};
    return {input.left(at), input.mid(at + 1)};
}

}  // namespace tv::fuzz

#define TV_FUZZ_INITIALIZE                                               \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {      \
        tv::fuzz::initialize(argc, argv);                                \
        return 0;                                                        \
    }
