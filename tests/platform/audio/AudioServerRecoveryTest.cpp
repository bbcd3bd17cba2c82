// Capture through an audio server of the test's own, which the test stalls, kills and starts
// again on the same socket (the session's server is shared with the tests beside this one).
#include "platform/audio/AudioConverter.h"
#include "platform/audio/QtAudioCapture.h"

#include "support/AudioSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tv {
namespace {

// A PulseAudio server with one sine source, its socket in a folder of the test's own.
class PrivateAudioServer {
public:
    PrivateAudioServer() : dir_(shortTempRoot() + QStringLiteral("/tv-pulse-XXXXXX")) {
        QFile config(dir_.filePath(QStringLiteral("default.pa")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write(QStringLiteral("load-module module-sine-source source_name=recovery_sine rate=16000\n"
                                    "set-default-source recovery_sine\n"
                                    "load-module module-native-protocol-unix socket=%1 auth-anonymous=1 "
                                    "auth-cookie-enabled=0\n")
                         .arg(socketPath())
                         .toUtf8());
    }
    ~PrivateAudioServer() { kill(); }

    QString socketPath() const { return dir_.filePath(QStringLiteral("native")); }
    QByteArray address() const { return "unix:" + socketPath().toUtf8(); }

    // Starts the server and waits until it answers.
    bool start() {
        const QByteArray file = "--file=" + dir_.filePath(QStringLiteral("default.pa")).toUtf8();
        const QByteArray log = "--log-target=newfile:" + dir_.filePath(QStringLiteral("pulse.log")).toUtf8();
        const QByteArray runtime = "PULSE_RUNTIME_PATH=" + dir_.filePath(QStringLiteral("run")).toUtf8();
        const QByteArray state = "PULSE_STATE_PATH=" + dir_.filePath(QStringLiteral("state")).toUtf8();
        // Off the session bus, where the session's server holds the server's name. A server
        // left behind by a crashed test goes on its own once nobody is connected.
        std::vector<const char*> argv{"env",
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                      runtime.constData(),
                                      state.constData(),
                                      "pulseaudio",
                                      "-n",
                                      file.constData(),
                                      "--daemonize=no",
                                      "--exit-idle-time=20",
                                      "--use-pid-file=no",
                                      "--realtime=no",
                                      "--high-priority=no",
                                      log.constData(),
                                      nullptr};
        if (posix_spawnp(&pid_, "env", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
            pid_ = -1;
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (test::runTool(QStringLiteral("pactl"), {QStringLiteral("--server=") + QString::fromUtf8(address()),
                                                        QStringLiteral("info")},
                              2000))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void pause() { ::kill(pid_, SIGSTOP); }
    QByteArray log() const {
        QFile f(dir_.filePath(QStringLiteral("pulse.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no log)");
    }
    void resume() { ::kill(pid_, SIGCONT); }

private:
    // The socket path must stay within 108 bytes.
    static QString shortTempRoot() {
        const QString tmp = QDir::tempPath();
        return tmp.size() > 60 ? QStringLiteral("/tmp") : tmp;
    }
    QTemporaryDir dir_;
    pid_t pid_ = -1;
};

bool eventually(const std::function<bool()>& check, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!check()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// 100 ms of audio from the default input within 3 s.
bool records(AudioCapture& capture, QString* error) {
    auto stream = capture.open(QString(), AudioConverter::targetFormat(), error);
    if (!stream) return false;
    std::atomic<qint64> bytes{0};
    if (!stream->start([&](const char*, qsizetype n) { bytes += n; }, error)) return false;
    const bool enough = eventually([&] { return bytes >= 6400; }, 3000);
    stream->stop();
    if (!enough) *error = QStringLiteral("only %1 bytes").arg(bytes.load());
    return enough;
}

class AudioServerRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        ASSERT_TRUE(server_.start()) << "the test's audio server did not come up: " << server_.log().constData();
        sessionServer_ = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", server_.address());
    }
    void TearDown() override {
        if (!sessionServer_.isEmpty()) qputenv("PULSE_SERVER", sessionServer_);
    }

    PrivateAudioServer server_;
    QByteArray sessionServer_;
};

// A server that takes the connection and never answers costs the start its bound, not the
// half minute of the audio library's own time-out; the inputs come once it answers.
TEST_F(AudioServerRecoveryTest, AHungServerAtStartCostsABoundedWait) {
    server_.pause();
    QElapsedTimer clock;
    clock.start();
    auto capture = std::make_shared<QtAudioCapture>();
    EXPECT_LT(clock.elapsed(), QtAudioCapture::kServerAnswerBound.count() + 1500);
    EXPECT_TRUE(capture->inputDevices().empty());
    EXPECT_EQ(capture->serverInputCount(), std::nullopt);
    QString error;
    EXPECT_FALSE(capture->open(QString(), AudioConverter::targetFormat(), &error));
    EXPECT_FALSE(error.isEmpty());

    QSignalSpy changed(capture.get(), &AudioCapture::inputsChanged);
    server_.resume();
    EXPECT_TRUE(eventually([&] { return !capture->inputDevices().empty(); }, 10000));
    EXPECT_GE(changed.count(), 1);
    // The input list and the count come over two connections to the server, each back in its own time.
    EXPECT_TRUE(eventually([&] { return capture->serverInputCount() == 1; }, 10000));
    EXPECT_TRUE(records(*capture, &error)) << qPrintable(error);
}

// The server goes away and a new one comes on the same socket: the connection is made again, and
// a recording works again.
TEST_F(AudioServerRecoveryTest, ConnectsAgainAfterTheServerRestarts) {
    auto capture = std::make_shared<QtAudioCapture>();
    ASSERT_TRUE(eventually([&] { return capture->serverInputCount() == 1; }, 5000));
    QString error;
    ASSERT_TRUE(records(*capture, &error)) << qPrintable(error);

    server_.kill();
    EXPECT_TRUE(eventually([&] { return capture->serverInputCount() == std::nullopt; }, 5000));
    EXPECT_FALSE(records(*capture, &error));

    ASSERT_TRUE(server_.start()) << server_.log().constData();
    EXPECT_TRUE(eventually([&] { return capture->serverInputCount() == 1; }, 10000))
        << "the source watcher did not connect again";
    // Qt's media backend makes its own connection again some seconds after the loss.
    EXPECT_TRUE(eventually([&] { return records(*capture, &error); }, 30000))
        << "no recording within 30 s of the restart: " << qPrintable(error);
}

}  // namespace
}  // namespace tv
