#pragma once

#include "base/Logger.h"

#include <QStringList>

#include <mutex>

namespace tv::test {

// Collects the Logger's lines while it lives (one capture at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList infos() const;
    QStringList errors() const;
    // Every line as it went to standard output, prefix included.
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace tv::test
