// The credential writer over a store whose writes the test holds and lets go: the order writes
// land in, which outcomes are told, and on which thread.
#include "config/CredentialWriter.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace tv;

namespace {

// Each write waits until the test lets it go, and is recorded as it lands.
class HeldStore : public InMemoryCredentialStore {
public:
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > 0; });
        --released_;
        landed_.push_back(account + '=' + secret);
        if (!refusal_.isEmpty()) {
            if (error) *error = refusal_;
            return false;
        }
        lock.unlock();
        return InMemoryCredentialStore::write(account, secret, error);
    }
    // Waits until `count` writes have begun.
    bool waitForStarted(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
    }
    void release(int count = 1) {
        std::lock_guard lock(mutex_);
        released_ += count;
        changed_.notify_all();
    }
    void refuseWith(const QString& why) {
        std::lock_guard lock(mutex_);
        refusal_ = why;
    }
    std::vector<QString> landed() const {
        std::lock_guard lock(mutex_);
        return landed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
    QString refusal_;
    std::vector<QString> landed_;
};

struct Outcome {
    QString account;
    bool ok;
    QString error;
    bool onGuiThread;
};

class CredentialWriterTest : public testing::Test {
protected:
    // A case that failed half-way must not leave the writer's end waiting on a held write.
    void TearDown() override { store->release(100); }

    CredentialWriter::Done record(const QString& account) {
        return [this, account](bool ok, const QString& error) {
            outcomes.push_back({account, ok, error, QThread::currentThread() == qApp->thread()});
        };
    }
    bool waitIdle() { return writer.waitUntilIdle(std::chrono::seconds(10)); }
    // Outcomes are posted after the write ends, so an idle writer may not have told them yet.
    bool waitForOutcomes(size_t count) {
        return QTest::qWaitFor([&] { return outcomes.size() >= count; }, 10000);
    }
    // Delivers what was posted to this thread.
    static void deliver() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>();
    CredentialWriter writer{store};
    std::vector<Outcome> outcomes;
};

}  // namespace

// While one write runs, later values of an account wait as one: the newest lands after it, the
// ones between never, and only the newest one's outcome is told.
TEST_F(CredentialWriterTest, OnlyTheNewestWaitingValueLandsAfterTheRunningOne) {
    writer.write("a", "a1", nullptr, record("a"));
    ASSERT_TRUE(store->waitForStarted(1));
    writer.write("a", "a2", nullptr, record("a"));
    writer.write("b", "b1", nullptr, record("b"));
    writer.write("a", "a3", nullptr, record("a"));
    EXPECT_EQ(writer.pending("a"), "a3");
    EXPECT_TRUE(writer.busy());
    store->release(3);
    ASSERT_TRUE(waitForOutcomes(2));  // a1's was posted before them
    deliver();

    EXPECT_EQ(store->landed(), (std::vector<QString>{"a=a1", "a=a3", "b=b1"}));  // a stays first in line
    EXPECT_EQ(store->items().value("a"), "a3");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].account, "a");
    EXPECT_EQ(outcomes[1].account, "b");
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(o.onGuiThread);
    }
    EXPECT_EQ(writer.pending("a"), std::nullopt);  // readers go to the store again
}

// A staged value is what readers see without being written; it overtakes a queued one, and
// unstaging it gives readers the stored value back.
TEST_F(CredentialWriterTest, StagedTextIsReadButNotWrittenAndOvertakesWhatWasQueued) {
    struct Case {
        const char* name;
        bool queuedBefore;  // a value waits behind a running write when the text is staged
        bool unstage;
        std::optional<QString> readAfter;
        std::vector<QString> landed;
    };
    const Case cases[] = {
        {"staged", false, false, "typed", {"x=x0"}},
        {"staged then unstaged", false, true, std::nullopt, {"x=x0"}},
        {"staged over a queued value", true, false, "typed", {"x=x0"}},
    };
    int started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = store->landed().size();
        writer.write("x", "x0");
        ASSERT_TRUE(store->waitForStarted(++started));
        if (c.queuedBefore) writer.write("x", "x1", nullptr, record("x"));
        writer.stage("x", "typed");
        if (c.unstage) writer.unstage("x");
        store->release();
        ASSERT_TRUE(waitIdle());
        deliver();
        EXPECT_EQ(writer.pending("x"), c.readAfter);
        const auto landed = store->landed();
        EXPECT_EQ(std::vector<QString>(landed.begin() + before, landed.end()), c.landed);
        EXPECT_TRUE(outcomes.empty());  // overtaken values tell nothing
        writer.unstage("x");
    }
}

// A refusal is told with its reason; an outcome whose context went away, or arriving after the
// writer is gone, reaches nobody, and what was queued is still written at the writer's end.
TEST_F(CredentialWriterTest, RefusalsAreToldWhileTheirContextLivesAndTheEndWritesWhatWaits) {
    store->refuseWith("locked");
    {
        QObject context;
        writer.write("r", "r1", &context, record("r"));
        store->release();
        ASSERT_TRUE(waitForOutcomes(1));
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].error, "locked");
    EXPECT_FALSE(store->items().contains("r"));

    auto context = std::make_unique<QObject>();
    writer.write("r", "r2", context.get(), record("r"));
    store->release();
    ASSERT_TRUE(waitIdle());  // no event handled meanwhile: its outcome waits to be told
    context.reset();
    writer.write("s", "s1", nullptr, record("s"));  // told after r2's, which is told nobody
    store->release();
    ASSERT_TRUE(waitForOutcomes(2));
    EXPECT_EQ(outcomes[1].account, "s");

    auto held = std::make_shared<HeldStore>();
    std::vector<Outcome> late;
    {
        CredentialWriter ending(held);
        ending.write("q", "q1", nullptr, [&late](bool ok, const QString& e) {
            late.push_back({"q", ok, e, true});
        });
        ending.write("p", "p1");
        held->release(2);
    }  // joins after writing both
    deliver();
    EXPECT_EQ(held->landed(), (std::vector<QString>{"q=q1", "p=p1"}));
    EXPECT_TRUE(late.empty());
}
