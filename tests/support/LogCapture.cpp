/*
 * Keeps a copy of log messages by installing itself as the Logger's tap on construction and
 * removing the tap on destruction. Messages go into one mutex-guarded list with a level prefix,
 * and the queries work on copies of that list.
 */
#include "support/LogCapture.h"

namespace tv::test {

LogCapture::LogCapture() {
    Logger::setTap([this](Logger::Level level, const QString& message) {
        std::lock_guard lock(mutex_);
        lines_ << (level == Logger::Level::Info ? QStringLiteral("[INFO] ") : QStringLiteral("[ERROR] ")) + message;
    });
}

// The tap holds a raw this, so it must be gone before the members are.
LogCapture::~LogCapture() { Logger::setTap({}); }

QStringList LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

static QStringList withPrefix(const QStringList& lines, const QString& prefix) {
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix)) out << l.mid(prefix.size());
    return out;
}

QStringList LogCapture::infos() const { return withPrefix(lines(), QStringLiteral("[INFO] ")); }
QStringList LogCapture::errors() const { return withPrefix(lines(), QStringLiteral("[ERROR] ")); }

// Searches the prefixed lines, so a fragment such as "[ERROR] x" matches too.
bool LogCapture::contains(const QString& fragment) const {
    for (const QString& l : lines())
        if (l.contains(fragment)) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace tv::test
