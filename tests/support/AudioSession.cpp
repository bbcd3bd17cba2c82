#include "support/AudioSession.h"

#include <QDeadlineTimer>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace tv::test {

QString testSink() { return qEnvironmentVariable("TALVARON_TEST_SINK"); }
QString testMic() { return qEnvironmentVariable("TALVARON_TEST_MIC"); }

// posix_spawn rather than QProcess: QProcess starts children with vfork semantics, which
// ThreadSanitizer cannot follow in a process that already runs audio threads.
std::optional<QString> runTool(const QString& program, const QStringList& arguments, int timeoutMs) {
    std::vector<QByteArray> args{program.toLocal8Bit()};
    for (const QString& a : arguments) args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    fcntl(out[0], F_SETFL, O_NONBLOCK);
    QByteArray output;
    const QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    bool exited = false;
    while (!exited) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        } else if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        } else {
            QThread::msleep(5);
        }
    }
    for (char buffer[4096]; ssize_t n = ::read(out[0], buffer, sizeof buffer);) {
        if (n <= 0) break;
        output.append(buffer, n);
    }
    ::close(out[0]);
    if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return QString::fromLocal8Bit(output);
}

}  // namespace tv::test
