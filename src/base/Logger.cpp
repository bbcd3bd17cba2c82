#include "base/Logger.h"

#include <QHash>

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <mutex>

namespace tv::Logger {
namespace {

constexpr const char* kIdentifier = "SYSLOG_IDENTIFIER=com.talvaron.app";
constexpr const char* kCategory = "TALVARON_CATEGORY=general";

std::mutex& tapMutex() {
    static std::mutex m;
    return m;
}
Tap& tapSlot() {
    static Tap t;
    return t;
}

void write(Level level, const QString& message) {
    const QByteArray utf8 = message.toUtf8();
    const int priority = level == Level::Info ? LOG_INFO : LOG_ERR;
    // The message is always an argument, never the format.
    sd_journal_send("MESSAGE=%s", utf8.constData(), "PRIORITY=%i", priority, kIdentifier, kCategory,
                    static_cast<const char*>(nullptr));

    const QByteArray line = (level == Level::Info ? "[INFO] " : "[ERROR] ") + utf8 + '\n';
    {
        // One locked write per line so concurrent writers never interleave within a line.
        static std::mutex outMutex;
        std::lock_guard lock(outMutex);
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }

    std::lock_guard lock(tapMutex());
    if (tapSlot()) tapSlot()(level, message);
}

}  // namespace

void info(const QString& message) { write(Level::Info, message); }
void error(const QString& message) { write(Level::Error, message); }

void errorOnce(const QString& slot, const QString& message, const QString& fingerprint) {
    static std::mutex m;
    static QHash<QString, size_t> last;  // a hash only: fingerprints may be stored values
    const size_t print = qHash(fingerprint + QLatin1Char('\x1f') + message);
    {
        std::lock_guard lock(m);
        if (const auto it = last.constFind(slot); it != last.constEnd() && *it == print) return;
        last.insert(slot, print);
    }
    error(message);
}

void setTap(Tap tap) {
    std::lock_guard lock(tapMutex());
    tapSlot() = std::move(tap);
}

}  // namespace tv::Logger
