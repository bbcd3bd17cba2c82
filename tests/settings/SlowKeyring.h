#pragma once

#include "config/CredentialStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tv::test {

// A keyring that takes its time, or says no to every other write. Its reads are quick until
// slowReads(true): a view model reads every key while it is made.
class SlowCredentialStore : public InMemoryCredentialStore {
public:
    SlowCredentialStore(std::chrono::milliseconds delay, bool refuseEveryOther)
        : delay_(delay), refuseEveryOther_(refuseEveryOther) {}
    QString read(const QString& account) override {
        noteThread();
        if (slowReads_) std::this_thread::sleep_for(delay_);
        return InMemoryCredentialStore::read(account);
    }
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override {
        noteThread();
        std::this_thread::sleep_for(delay_);
        if (refuseEveryOther_ && ++writes_ % 2 == 1) {
            if (error) *error = kRefusal;
            return false;
        }
        if (!refuseEveryOther_) ++writes_;
        return InMemoryCredentialStore::write(account, secret, error);
    }
    // Files a secret as an earlier run left it: at once, and not counted.
    void seed(const QString& account, const QString& secret) {
        InMemoryCredentialStore::write(account, secret);
    }
    void slowReads(bool on) { slowReads_ = on; }
    int writes() const { return writes_; }
    // Reads and writes asked on the GUI thread.
    int guiThreadCalls() const { return guiThreadCalls_; }
    static inline const QString kRefusal = QStringLiteral("The keyring said no.");

private:
    void noteThread() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++guiThreadCalls_;
    }

    std::chrono::milliseconds delay_;
    bool refuseEveryOther_;
    std::atomic<bool> slowReads_{false};
    std::atomic<int> writes_{0};
    std::atomic<int> guiThreadCalls_{0};
};

// The longest the GUI thread went without turning its event loop while it lived, up to now.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        clock_.start();
        timer_.start();
    }
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// Typed at 10 ms a key.
inline void typeFast(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        QTest::keyPress(target, c.toLatin1());
        QTest::qWait(5);
        QTest::keyRelease(target, c.toLatin1());
        QTest::qWait(5);
    }
}

}  // namespace tv::test
