#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <future>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tv {

// A queued call is ordered after the thread that posted it by locks inside Qt Core, which the
// thread sanitizer does not see: the call object tells it. Its last write on the posting side
// (its construction where Qt keeps it) is followed by a release; running it begins with the
// matching acquire and ends with a release for the side that destroys it. So a race between what
// the call carries and our own code still shows.
template <typename Fn>
class HandedOverCall {
public:
    explicit HandedOverCall(Fn fn) : fn_(std::move(fn)) { handOver(); }
    HandedOverCall(HandedOverCall&& other) noexcept(std::is_nothrow_move_constructible_v<Fn>)
        : fn_(std::move(other.fn_)) {
        handOver();
    }
    HandedOverCall(const HandedOverCall& other) : fn_(other.fn_) { handOver(); }
    HandedOverCall& operator=(const HandedOverCall&) = delete;
    HandedOverCall& operator=(HandedOverCall&&) = delete;
    // The posting side may let go of Qt's copy last, after the call ran.
    ~HandedOverCall() { takeOver(); }

    void operator()() {
        takeOver();
        fn_();
        handOver();
    }

private:
    void handOver() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void takeOver() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    Fn fn_;
};

// Runs `fn()` later on the context's thread (nowhere once the context is gone).
template <typename Fn>
void queueCall(QObject* context, Fn&& fn) {
    QMetaObject::invokeMethod(context, HandedOverCall<std::decay_t<Fn>>(std::forward<Fn>(fn)),
                              Qt::QueuedConnection);
}

// Runs `fn()` on the context's thread and waits for it to have run. A blocking queued call would
// be ordered by a semaphore inside Qt Core, which the thread sanitizer does not see; this waits
// with the standard library. The context must live on another, running thread.
template <typename Fn>
void runAndWait(QObject* context, Fn&& fn) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    queueCall(context, [&] {
        fn();
        ran.set_value();
    });
    done.wait();
}

// Runs `fn()` on a thread of the global pool, which hands its jobs over under a lock of Qt Core
// too: the job object carries the same ordering.
template <typename Fn>
void runOnPool(Fn&& fn) {
    QThreadPool::globalInstance()->start(HandedOverCall<std::decay_t<Fn>>(std::forward<Fn>(fn)));
}

}  // namespace tv
