#include "base/PreciseDelay.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tv {
namespace {

// Never early, and on time: a timer fd wakes the loop within a fraction of a millisecond, where
// a coarse timer is late by 5 % of the delay. One run on a loaded machine may be late; the best
// of a few must not be. The delay over a second takes the timer's seconds field.
TEST(PreciseDelay, RunsOnceAtItsTimeNeverBefore) {
    constexpr qint64 kLateBoundNs = 4'000'000;
    constexpr int kRuns = 5;
    for (const int ms : {1, 40, 1003}) {
        SCOPED_TRACE(ms);
        const qint64 askedNs = qint64(ms) * 1'000'000;
        qint64 bestLateNs = std::numeric_limits<qint64>::max();
        for (int run = 0; run < kRuns && bestLateNs >= kLateBoundNs; ++run) {
            QObject context;
            int runs = 0;
            qint64 elapsedNs = -1;
            // A loop that sleeps until its next event, as the application's does: qWaitFor looks
            // every 10 ms.
            QEventLoop loop;
            QTimer::singleShot(ms + 5000, &loop, &QEventLoop::quit);
            QElapsedTimer clock;
            clock.start();
            afterPrecisely(ms, &context, [&] {
                ++runs;
                elapsedNs = clock.nsecsElapsed();
                loop.quit();
            });
            loop.exec();
            ASSERT_EQ(runs, 1) << "it did not run";
            EXPECT_GE(elapsedNs, askedNs) << "early by " << askedNs - elapsedNs << " ns";
            bestLateNs = std::min(bestLateNs, elapsedNs - askedNs);
            // A timer left repeating would fire again a delay later.
            QTest::qWait(60);
            EXPECT_EQ(runs, 1);
        }
        EXPECT_LT(bestLateNs, kLateBoundNs) << "the best of " << kRuns << " runs was late by " << bestLateNs << " ns";
    }
}

TEST(PreciseDelay, AGoneContextCancelsItAndItMayDestroyItsContext) {
    int runs = 0;
    {
        QObject gone;
        afterPrecisely(10, &gone, [&] { ++runs; });
    }
    auto context = std::make_unique<QObject>();
    afterPrecisely(10, context.get(), [&] {
        ++runs;
        context.reset();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !context; }, 2000));
    QTest::qWait(40);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tv
