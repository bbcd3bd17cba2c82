/*
 * Carries a signal from its handler into the Qt event loop. The handler writes the signal number
 * as one byte to a pipe, and a notifier on the read end emits received() and asks the application
 * to quit. The pipe is global because a handler has no object to work with, and it exists before
 * the handlers are installed.
 */
#include "app/TerminationSignals.h"

#include "base/Logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tv {
namespace {

int g_pipe[2] = {-1, -1};

// SIGHUP too: a closed terminal or a session that ends must still flush the history and close
// the recording's file.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onSignal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // An existing pipe is used again, since the destructor leaves it open.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Logger::error(QStringLiteral("Cannot watch for termination signals: pipe2 failed"));
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        // Several signals may be waiting, so it reads until the non-blocking pipe is empty.
        while (::read(g_pipe[0], &byte, 1) == 1) {
            Logger::info(QStringLiteral("Received signal %1, quitting").arg(int(byte)));
            emit received(byte);
            QCoreApplication::quit();
        }
    });

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

// With the default action back in place, a later signal ends the process directly.
TerminationSignals::~TerminationSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace tv
