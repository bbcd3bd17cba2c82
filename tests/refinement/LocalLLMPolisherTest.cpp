// The on-device polisher over a scripted runtime: cleaning, single flight, lifetimes.
#include "refinement/LocalLLMPolisher.h"

#include "support/FakeLlm.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tv {
namespace {

using test::FakeLlmRuntime;

class LocalPolisherTest : public ::testing::Test {
protected:
    void SetUp() override { LocalLLMPolisher::useRuntime(runtime); }
    void TearDown() override {
        (void)QTest::qWaitFor([] { return false; }, 20);  // let finished workers report back
        LocalLLMPolisher::useRuntime(nullptr);
    }

    static PolishContext context() {
        PolishContext c;
        c.inlinePromptOverride = QStringLiteral("Fix it.");
        return c;
    }

    std::optional<PolishOutcome> polish(LocalLLMPolisher& polisher, const QString& text = QStringLiteral("raw text")) {
        std::optional<PolishOutcome> out;
        polisher.polish(text, context(), nullptr, [&](const PolishOutcome& o) { out = o; });
        (void)QTest::qWaitFor([&] { return out.has_value(); }, 10000);
        return out;
    }

    std::shared_ptr<FakeLlmRuntime> runtime = std::make_shared<FakeLlmRuntime>();
};

TEST_F(LocalPolisherTest, RepliesAreCleanedAndCheckedForCompleteness) {
    struct Case {
        const char* what;
        QString reply;
        bool endToken;
        bool ok;
        QString expected;  // output; for failures a fragment of the error
        bool logsEmpty = false;
    };
    const QString raw = QStringLiteral("raw text");
    const QList<Case> cases = {
        {"reasoning then the sentence", QStringLiteral("<think>hmm\nok</think>\n\nThe sentence."), true, true,
         QStringLiteral("The sentence.")},
        {"stray closing tag", QStringLiteral("a</think>b</think> tail"), true, true, QStringLiteral("tail")},
        {"unclosed block", QStringLiteral("Kept. <think>lost"), true, true, QStringLiteral("Kept.")},
        {"fence with tag", QStringLiteral("```markdown\r\nInner.\r\n```"), true, true, QStringLiteral("Inner.")},
        {"fence without a line feed", QStringLiteral("```Inner```"), true, true, QStringLiteral("```Inner")},
        {"whitespace only", QStringLiteral(" \n\t"), true, true, raw, true},
        {"only reasoning", QStringLiteral("<think>just thinking</think>"), true, true, raw, true},
        {"bare fence", QStringLiteral("```\n```"), true, true, raw, true},
        {"cut at the budget", QStringLiteral("The begin"), false, false, QStringLiteral("output limit")},
    };
    LocalLLMPolisher polisher(LocalLLMChoice::Qwen3_4B);
    for (const Case& c : cases) {
        LlmGeneration g;
        g.text = c.reply;
        g.stoppedByEndToken = c.endToken;
        runtime->setReply(g);
        test::LogCapture log;
        const auto outcome = polish(polisher, raw);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->ok, c.ok) << c.what << ": " << qPrintable(outcome->error);
        if (c.ok)
            EXPECT_EQ(outcome->text, c.expected) << c.what;
        else
            EXPECT_TRUE(outcome->error.contains(c.expected)) << c.what << ": " << qPrintable(outcome->error);
        EXPECT_EQ(log.contains(QStringLiteral("Local LLM returned empty; keeping original text")), c.logsEmpty) << c.what;
    }
    const auto prompts = runtime->prompts();
    ASSERT_FALSE(prompts.isEmpty());
    EXPECT_EQ(prompts.first().system, QStringLiteral("Fix it.\n\n/no_think"));
    EXPECT_EQ(prompts.first().user, raw);

    LlmGeneration failing;
    failing.error = QStringLiteral("The on-device model failed while generating.");
    runtime->setReply(failing);
    const auto outcome = polish(polisher);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, *failing.error);
}

TEST_F(LocalPolisherTest, ConcurrentPolishesShareOneLoadAndTheCacheKeepsModels) {
    runtime->loadDelayMs = 150;
    runtime->queueText(QStringLiteral("Done."));
    test::LogCapture log;
    LocalLLMPolisher a(LocalLLMChoice::Qwen3_4B);
    LocalLLMPolisher b(LocalLLMChoice::Qwen3_4B);
    std::optional<PolishOutcome> first, second;
    a.polish(QStringLiteral("x"), context(), nullptr, [&](const PolishOutcome& o) { first = o; });
    b.polish(QStringLiteral("y"), context(), nullptr, [&](const PolishOutcome& o) { second = o; });
    EXPECT_FALSE(LocalLLMPolisher::isLoaded(LocalLLMChoice::Qwen3_4B));  // loading is not loaded
    ASSERT_TRUE(QTest::qWaitFor([&] { return first && second; }, 10000));
    EXPECT_TRUE(first->ok && second->ok);
    EXPECT_EQ(runtime->loads(), 1);
    EXPECT_TRUE(LocalLLMPolisher::isLoaded(LocalLLMChoice::Qwen3_4B));
    EXPECT_TRUE(log.contains(QStringLiteral("Local LLM model Qwen/Qwen3-4B-GGUF not in memory; loading now")));

    // Another model loads on its own; the first stays in memory.
    LocalLLMPolisher other(LocalLLMChoice::Qwen3_8B);
    ASSERT_TRUE(polish(other));
    EXPECT_EQ(runtime->loads(), 2);
    EXPECT_EQ(runtime->loadedRepos().last(), QStringLiteral("Qwen/Qwen3-8B-GGUF"));
    EXPECT_TRUE(LocalLLMPolisher::isLoaded(LocalLLMChoice::Qwen3_4B));
    ASSERT_TRUE(polish(a));
    EXPECT_EQ(runtime->loads(), 2);
}

TEST_F(LocalPolisherTest, FailedLoadIsRetriedByTheNextRequestAndPrepareLogs) {
    runtime->failingLoads = 1;
    test::LogCapture log;
    LocalLLMPolisher polisher(LocalLLMChoice::Qwen3_1_7B);
    polisher.prepare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Local LLM preload failed (will retry on demand): Scripted load failure.")); }, 5000));
    EXPECT_FALSE(LocalLLMPolisher::isLoaded(LocalLLMChoice::Qwen3_1_7B));
    auto outcome = polish(polisher);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << qPrintable(outcome->error);
    EXPECT_EQ(runtime->loads(), 2);
    polisher.prepare();
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("Local LLM preload complete: unsloth/Qwen3-1.7B-GGUF")); }, 5000));
    EXPECT_EQ(runtime->loads(), 2);
}

TEST_F(LocalPolisherTest, DestroyingThePolisherStopsItsGenerationAndDropsItsCompletion) {
    runtime->generationsBlock = true;
    bool called = false;
    auto polisher = std::make_unique<LocalLLMPolisher>(LocalLLMChoice::Qwen3_4B);
    polisher->polish(QStringLiteral("x"), context(), nullptr, [&](const PolishOutcome&) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime->generationsRunning == 1; }, 5000));
    polisher.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtime->generationsRunning == 0; }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(called);

    // A polisher gone during the load: the load still lands in the cache.
    runtime->generationsBlock = false;
    runtime->loadDelayMs = 100;
    auto early = std::make_unique<LocalLLMPolisher>(LocalLLMChoice::Qwen2_5_7B);
    early->polish(QStringLiteral("x"), context(), nullptr, [&](const PolishOutcome&) { called = true; });
    early.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return LocalLLMPolisher::isLoaded(LocalLLMChoice::Qwen2_5_7B); }, 5000));
    EXPECT_FALSE(called);
}

// A snapshot counts only once its revision points at it and it holds the file the choice's
// pattern names: another tool's cache may hold only a README or another quantisation.
TEST(LocalModelOnDiskTest, OnlyACompletedSnapshotWithTheChosenFileCounts) {
    const QString hub = QDir::tempPath() + QStringLiteral("/tv-hub-ondisk-") + QString::number(QCoreApplication::applicationPid());
    qputenv("HF_HUB_CACHE", hub.toUtf8());
    const QString repo = hub + QStringLiteral("/models--Qwen--Qwen3-4B-GGUF");
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString snapshot = repo + QStringLiteral("/snapshots/") + commit;
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };

    struct Case {
        const char* name;
        bool withRef;
        QStringList files;
        bool onDisk;
    } const cases[] = {
        {"the file but no ref", false, {QStringLiteral("Qwen3-4B-Q4_K_M.gguf")}, false},
        {"a README only", true, {QStringLiteral("README.md")}, false},
        {"a partial download", true, {QStringLiteral("Qwen3-4B-Q4_K_M.gguf.incomplete")}, false},
        {"another quantisation", true, {QStringLiteral("Qwen3-4B-Q8_0.gguf"), QStringLiteral("README.md")}, false},
        {"the chosen file", true, {QStringLiteral("README.md"), QStringLiteral("Qwen3-4B-Q4_K_M.gguf")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(hub).removeRecursively();
        QDir().mkpath(snapshot);
        for (const QString& file : c.files) writeFile(snapshot + QLatin1Char('/') + file, "x");
        if (c.withRef) writeFile(repo + QStringLiteral("/refs/main"), commit.toUtf8());
        EXPECT_EQ(LocalLLMPolisher::isModelOnDisk(LocalLLMChoice::Qwen3_4B), c.onDisk);
        EXPECT_FALSE(LocalLLMPolisher::isModelOnDisk(LocalLLMChoice::Qwen3_8B));
    }
    qunsetenv("HF_HUB_CACHE");
    QDir(hub).removeRecursively();
}

}  // namespace
}  // namespace tv
