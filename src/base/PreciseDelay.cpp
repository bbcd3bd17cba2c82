#include "base/PreciseDelay.h"
#include "base/QueuedCall.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

namespace tv {

namespace {

// Owns the fd; a child of the context, so it goes with it.
class TimerFdShot final : public QObject {
public:
    TimerFdShot(int fd, QObject* context, std::function<void()> fn)
        : QObject(context), fd_(fd), fn_(std::move(fn)), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &TimerFdShot::fire);
    }
    ~TimerFdShot() override { ::close(fd_); }

private:
    void fire() {
        notifier_.setEnabled(false);
        // Queued on the context, not called here: fn may destroy the context, and with it this
        // object and the notifier whose signal is being delivered.
        queueCall(parent(), std::move(fn_));
        deleteLater();
    }

    int fd_;
    std::function<void()> fn_;
    QSocketNotifier notifier_;
};

}  // namespace

void afterPrecisely(int ms, QObject* context, std::function<void()> fn) {
    const int fd = ms > 0 ? ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC) : -1;
    if (fd >= 0) {
        itimerspec spec{};
        spec.it_value.tv_sec = ms / 1000;
        spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        if (::timerfd_settime(fd, 0, &spec, nullptr) == 0) {
            new TimerFdShot(fd, context, std::move(fn));
            return;
        }
        ::close(fd);
    }
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(fn));
}

}  // namespace tv
