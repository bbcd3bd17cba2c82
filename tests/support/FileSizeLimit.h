#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv::test {

// A disk that fills, without root. The running test binary runs the current test again in a
// child process whose files may not grow past `limitBytes` (RLIMIT_FSIZE, with SIGXFSZ ignored,
// so the write that would pass the limit fails with EFBIG the way it fails with ENOSPC on a full
// disk). In the child, limitedChildArgument() gives `argument`: the test does its limited part
// there, says what it saw with report(), and returns. The parent keeps its event loop turning
// while it waits (loopback servers keep answering).
struct LimitedRun {
    bool exitedCleanly = false;  // exit code 0, no crash, within the time bound
    QStringList reports;         // the child's report() lines, in order
    QString output;              // everything it printed, for a failure message
};
LimitedRun runUnderFileSizeLimit(qint64 limitBytes, const QString& argument);

// Every file under the folder, by relative path: a failed save leaves it as it was, with no
// temporary file behind.
QMap<QString, QByteArray> folderContents(const QString& folder);

// Set only in such a child.
std::optional<QString> limitedChildArgument();
void report(const QString& line);

}  // namespace tv::test
