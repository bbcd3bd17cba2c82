#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace tv::test {

// A private D-Bus daemon on a socket of its own. Stopped and started again it listens at the
// same address, as a restarted accessibility bus does.
class AccessibilityBus {
public:
    AccessibilityBus() = default;
    ~AccessibilityBus() { stop(); }
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool start();
    void stop();
    QString address() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus")); }
    qint64 pid() const { return daemon_.processId(); }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
};

// One accessible program on such a bus (FakeAtSpiPeer.cpp); `ownsRegistry` makes it the
// registry too.
class FakePeer {
public:
    FakePeer(const QString& busAddress, bool ownsRegistry);
    ~FakePeer() { stop(); }
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // Waits until it is on the bus.
    bool ready();
    QString name() const { return name_; }
    qint64 pid() const { return process_.processId(); }
    bool command(const QByteArray& line);
    bool setText(const QString& text) { return command("text " + text.toUtf8().toBase64()); }
    // Waits for a line it printed on its own (such as "event ...").
    bool printed(const QString& line);
    // How often it printed the line so far.
    qsizetype printedCount(const QString& line) const { return output_.count(line); }
    void stop();

private:
    // The rest of the first line starting with `prefix`; the lines before it are dropped.
    std::optional<QString> take(const QString& prefix);

    QProcess process_;
    QStringList lines_;   // not yet taken
    QStringList output_;  // everything
    QString name_;
};

}  // namespace tv::test
