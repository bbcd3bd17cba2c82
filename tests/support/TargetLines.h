#pragma once

#include <QByteArray>

#include <cstdio>

namespace tv::test {

// One line to the test that drives a target program, flushed at once.
inline void sayLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tv::test
