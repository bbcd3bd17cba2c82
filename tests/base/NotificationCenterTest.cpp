/*
 * Exercises registering, posting and removing observers on a local center, with the calls recorded
 * in captured variables. Immediate observers run inside post(), while queued ones and posts from
 * another thread need the event loop, so those tests call processEvents() before they check. An
 * observer ends by its id, by the destruction of its context object or by a scoped holder.
 */
#include "base/NotificationCenter.h"
#include "base/Notifications.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using tv::Notification;
using tv::NotificationCenter;

TEST(NotificationCenter, DeliversToMatchingObserversInOrderWithUserInfo) {
    NotificationCenter center;
    QStringList calls;
    // Reads the entry by the literal "key" although the post uses the constant, so the text of the
    // constant is checked as well.
    center.addObserver(tv::Notifications::PreferencesDidChange, nullptr,
                       [&](const Notification& n) { calls << "a:" + n.userInfo.value("key").toString(); });
    center.addObserver(tv::Notifications::AudioDeviceDidChange, nullptr, [&](const Notification&) { calls << "x"; });
    center.addObserver(tv::Notifications::PreferencesDidChange, nullptr,
                       [&](const Notification& n) { calls << "b:" + n.name; });

    center.post(tv::Notifications::PreferencesDidChange, {{tv::Notifications::KeyUserInfo, "asrProvider"}});

    EXPECT_EQ(calls, (QStringList{"a:asrProvider", "b:TalvaronPreferencesDidChange"}));
}

TEST(NotificationCenter, QueuedObserverRunsAfterThePosterReturns) {
    NotificationCenter center;
    QStringList calls;
    QObject context;
    // Registered first on purpose: the immediate observer must still overtake it.
    center.addObserver("N", &context, [&](const Notification&) { calls << "queued"; },
                       NotificationCenter::Delivery::Queued);
    center.addObserver("N", &context, [&](const Notification&) { calls << "immediate"; });

    center.post("N");
    calls << "poster returned";
    // Runs the queued delivery; without it the list would end at "poster returned".
    QCoreApplication::processEvents();

    EXPECT_EQ(calls, (QStringList{"immediate", "poster returned", "queued"}));
}

TEST(NotificationCenter, RemovedOrDestroyedObserversAreNotCalled) {
    NotificationCenter center;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver("N", context.get(), [&](const Notification&) { ++calls; });
    const auto id = center.addObserver("N", nullptr, [&](const Notification&) { ++calls; });
    auto queuedContext = std::make_unique<QObject>();
    center.addObserver("N", queuedContext.get(), [&](const Notification&) { ++calls; },
                       NotificationCenter::Delivery::Queued);

    // Three ways out before any call: a context destroyed before the post, a removal by id, and a
    // context destroyed between the post and its queued delivery.
    context.reset();
    center.removeObserver(id);
    center.post("N");
    queuedContext.reset();  // gone before its queued delivery runs
    QCoreApplication::processEvents();

    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, ObserverMayRemoveALaterObserverDuringDelivery) {
    NotificationCenter center;
    QStringList calls;
    // Declared ahead of the first observer, which captures it by reference and reads it only
    // during the post, when it holds the real id.
    NotificationCenter::ObserverId second = 0;
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls << "first";
        center.removeObserver(second);
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls << "second"; });

    // The second observer was still registered when this post began, so delivery has to notice
    // removals made on the way.
    center.post("N");
    EXPECT_EQ(calls, QStringList{"first"});
}

TEST(NotificationCenter, PostFromAnotherThreadIsDeliveredOnTheGuiThread) {
    NotificationCenter center;
    QThread* deliveredOn = nullptr;
    center.addObserver("N", nullptr, [&](const Notification&) { deliveredOn = QThread::currentThread(); });

    std::unique_ptr<QThread> worker(QThread::create([&] { center.post("N"); }));
    worker->start();
    // Blocks this thread until the worker has posted, so post() must not wait for the delivery or
    // both would hang. The delivery then happens in processEvents(), and the pointer is written
    // and read on one thread.
    worker->wait();
    QCoreApplication::processEvents();

    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

TEST(NotificationCenter, ScopedObserverRemovesOnDestruction) {
    NotificationCenter center;
    int calls = 0;
    {
        tv::ScopedObserver scoped(center, center.addObserver("N", nullptr, [&](const Notification&) { ++calls; }));
        center.post("N");
    }
    // The holder is gone by now, so the count stays at the 1 from the post inside the block.
    center.post("N");
    EXPECT_EQ(calls, 1);
}
