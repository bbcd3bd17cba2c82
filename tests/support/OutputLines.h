#pragma once

#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>

namespace tv::test {

// A helper program's first line: on a machine whose every core is busy, a Qt program took more
// than 5 s to start and map its window.
constexpr int kProcessStartMs = 30000;

// Waits for the first line of a helper process's output that starts with `prefix`, and returns
// the rest of it, dropping it and every line before. None on time-out, or once `gaveUp` holds.
inline std::optional<QString> takeLine(QStringList& lines, const QString& prefix, int timeoutMs = 5000,
                                       const std::function<bool()>& gaveUp = {}) {
    std::optional<QString> found;
    (void)QTest::qWaitFor(
        [&] {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].startsWith(prefix)) {
                    found = lines[i].mid(prefix.size());
                    lines.remove(0, i + 1);
                    return true;
                }
            }
            return gaveUp && gaveUp();
        },
        timeoutMs);
    return found;
}

}  // namespace tv::test
