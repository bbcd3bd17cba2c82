#pragma once

#include <QString>

#include <functional>

namespace tv {

// The one logging facility: every line goes to the system journal (identifier
// "com.talvaron.app") and then to standard output with an "[INFO] " or "[ERROR] " prefix.
// Safe from any thread; no filtering or buffering of its own.
namespace Logger {

enum class Level { Info, Error };

void info(const QString& message);
void error(const QString& message);

// An error that repeats (a damaged value read on every menu opening, a service that stays
// away): logged when `message` (with `fingerprint`, which tells apart causes the message does
// not show) differs from what was last logged under `slot`, else dropped.
void errorOnce(const QString& slot, const QString& message, const QString& fingerprint = {});

// Tests observe the lines through a tap; it is called after both writes, on the caller's
// thread. Pass an empty function to remove it.
using Tap = std::function<void(Level, const QString&)>;
void setTap(Tap tap);

}  // namespace Logger
}  // namespace tv
