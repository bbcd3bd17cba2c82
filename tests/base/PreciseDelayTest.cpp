#include "base/PreciseDelay.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

TEST(PreciseDelay, RunsOnceNotBeforeItsTime) {
    QObject context;
    int runs = 0;
    qint64 elapsedMs = -1;
    QElapsedTimer clock;
    clock.start();
    afterPrecisely(30, &context, [&] {
        ++runs;
        elapsedMs = clock.elapsed();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 2000));
    QTest::qWait(60);
    EXPECT_EQ(runs, 1);
    EXPECT_GE(elapsedMs, 30);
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
