// The engines through our runtimes on a Vulkan device (Mesa's software one where there is no GPU,
// chosen with GGML_VK_VISIBLE_DEVICES) against the CPU: the same segments and the same generated
// text. Without any Vulkan driver (VK_DRIVER_FILES pointing nowhere) the models load on the CPU.
#include "base/Logger.h"
#include "platform/llm/EngineDevice.h"
#include "platform/llm/LlmRuntime.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TinyGguf.h"
#include "support/TinyWhisper.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tv {
namespace {

// Before the engines start Vulkan. Cold, Mesa's shader cache costs the software device most of a
// minute on eight cores and four on two, in every fresh clone when it sat in the build tree: it is
// kept per machine, beside the build's other caches.
[[maybe_unused]] const bool kShaderCacheSet = [] {
    if (qEnvironmentVariableIsEmpty("MESA_SHADER_CACHE_DIR")) {
        const QString dir =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/talvaron/mesa-shaders");
        // Mesa makes the last folder only, and without it keeps no cache at all.
        QDir().mkpath(dir);
        qputenv("MESA_SHADER_CACHE_DIR", QFile::encodeName(dir));
    }
    return true;
}();

class ForcedCpu {
public:
    explicit ForcedCpu(bool on) : on_(on) {
        if (on_) qputenv("TALVARON_FORCE_CPU", "1");
    }
    ~ForcedCpu() {
        if (on_) qunsetenv("TALVARON_FORCE_CPU");
    }

private:
    bool on_;
};

bool gpuOffered() { return EngineDevice::firstGpu().has_value(); }

#define TV_REQUIRE_GPU()                                                                         \
    if (!gpuOffered()) {                                                                         \
        if (::tv::test::missingFixtureFails()) FAIL() << "no Vulkan device (mesa-vulkan-drivers?)"; \
        GTEST_SKIP() << "no Vulkan device";                                                      \
    }

using Segments = std::vector<std::tuple<float, float, QString>>;

// One batch transcription of jfk.wav, with the line the load logged; nothing when it failed.
std::optional<Segments> transcribeJfk(const QString& model, bool onCpu, QString* where) {
    const auto jfk = test::findFixture(QStringLiteral("jfk.wav"));
    if (!jfk) {
        ADD_FAILURE() << "fixtures missing in " << qPrintable(test::fixturesDirectory());
        return std::nullopt;
    }
    test::LogCapture log;
    QString error;
    std::shared_ptr<WhisperEngine> engine;
    {
        const ForcedCpu cpu(onCpu);
        engine = WhisperCppRuntime::loadModelFile(model, {}, 2, {}, &error);
    }
    if (!engine) {
        ADD_FAILURE() << qPrintable(error);
        return std::nullopt;
    }
    *where = log.lines().filter(QStringLiteral("[whisper] Model on the")).join(u'|');
    WhisperDecodingOptions options;
    options.chunking = WhisperDecodingOptions::Chunking::None;
    options.temperatureFallbackCount = 0;
    const auto results = engine->transcribe(*jfk, options, &error);
    if (!results || results->size() != 1) {
        ADD_FAILURE() << qPrintable(error);
        return std::nullopt;
    }
    Segments out;
    for (const WhisperSegment& s : results->front().segments) out.emplace_back(s.start, s.end, s.text);
    return out;
}

// A hub cache holding the tiny model, as a finished download leaves it.
class TinyLlamaCache {
public:
    TinyLlamaCache() {
        const QString snapshot = dir_.filePath(QStringLiteral("models--tests--tiny/snapshots/0a1b2c"));
        QDir().mkpath(snapshot);
        QDir().mkpath(dir_.filePath(QStringLiteral("models--tests--tiny/refs")));
        QFile ref(dir_.filePath(QStringLiteral("models--tests--tiny/refs/main")));
        ok_ = ref.open(QIODevice::WriteOnly) && ref.write("0a1b2c") == 6;
        ref.close();
        QString error;
        ok_ = ok_ && test::writeTinyLlamaGguf(snapshot + QStringLiteral("/tiny.gguf"), {}, &error);
        EXPECT_TRUE(ok_) << qPrintable(error);
        qputenv("HF_HUB_CACHE", dir_.path().toUtf8());
    }
    ~TinyLlamaCache() { qunsetenv("HF_HUB_CACHE"); }
    bool ok() const { return ok_; }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

LlmGeneration generateGreedily(bool onCpu, QString* where) {
    test::LogCapture log;
    LlmLoadResult loaded;
    {
        const ForcedCpu cpu(onCpu);
        loaded = llamaRuntime()->load({QStringLiteral("tests/tiny"), {QStringLiteral("tiny.gguf")}}, {}, nullptr);
    }
    if (!loaded.model) {
        ADD_FAILURE() << qPrintable(loaded.error.value_or(QString()));
        return {};
    }
    *where = log.lines().filter(QStringLiteral("[llm] Model on the")).join(u'|');
    LlmSampling sampling;
    sampling.temperature = 0;
    sampling.maxNewTokens = 12;
    sampling.threads = 2;
    return loaded.model->generate(QStringLiteral("Fix it."), QStringLiteral("hello world"), sampling, nullptr);
}

TEST(OnVulkanDevice, WhisperGivesTheSegmentsOfTheCpu) {
    TV_REQUIRE_GPU();
    TV_REQUIRE_FIXTURE(vocabulary, "for-tests-ggml-tiny.en.bin");
    const QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("tiny-random.bin"));
    QString error;
    ASSERT_TRUE(test::writeTinyWhisperModel(model, vocabulary, {}, &error)) << qPrintable(error);
    QString cpuWhere, gpuWhere;
    const auto cpu = transcribeJfk(model, true, &cpuWhere);
    const auto gpu = transcribeJfk(model, false, &gpuWhere);
    EXPECT_TRUE(cpuWhere.contains(QStringLiteral("on the CPU (TALVARON_FORCE_CPU"))) << qPrintable(cpuWhere);
    EXPECT_TRUE(gpuWhere.contains(QStringLiteral("on the GPU Vulkan0"))) << qPrintable(gpuWhere);
    ASSERT_TRUE(cpu && gpu);
    // Random weights, but every token decoded on the device must be the CPU's.
    ASSERT_FALSE(cpu->empty());
    EXPECT_FALSE(std::get<2>(cpu->front()).trimmed().isEmpty());
    EXPECT_EQ(*gpu, *cpu);
}

TEST(OnVulkanDevice, GreedyGenerationGivesTheTokensOfTheCpu) {
    TV_REQUIRE_GPU();
    const TinyLlamaCache cache;
    ASSERT_TRUE(cache.ok());
    QString cpuWhere, gpuWhere;
    const LlmGeneration cpu = generateGreedily(true, &cpuWhere);
    const LlmGeneration gpu = generateGreedily(false, &gpuWhere);
    EXPECT_TRUE(cpuWhere.contains(QStringLiteral("on the CPU"))) << qPrintable(cpuWhere);
    EXPECT_TRUE(gpuWhere.contains(QStringLiteral("on the GPU Vulkan0"))) << qPrintable(gpuWhere);
    ASSERT_FALSE(cpu.error) << qPrintable(*cpu.error);
    ASSERT_FALSE(gpu.error) << qPrintable(*gpu.error);
    ASSERT_GT(cpu.generatedTokens, 0);
    EXPECT_EQ(gpu.generatedTokens, cpu.generatedTokens);
    EXPECT_EQ(gpu.stoppedByEndToken, cpu.stoppedByEndToken);
    EXPECT_EQ(gpu.text, cpu.text);
}

// A device that refuses the model: one more try, on the CPU, and one line saying so; a try that
// gives up (a cancel) is not repeated.
TEST(OnVulkanDevice, AFailedDeviceFallsBackToTheCpuOnce) {
    TV_REQUIRE_GPU();
    struct Case {
        EngineDevice::Outcome onGpu;
        bool throws;  // as the Vulkan backend does on a lost device
        bool loaded;
        int tries;
        int fallbackLines;
    };
    const Case cases[] = {
        {EngineDevice::Outcome::Failed, false, true, 2, 1},
        {EngineDevice::Outcome::Failed, true, true, 2, 1},
        {EngineDevice::Outcome::GiveUp, false, false, 1, 0},
        {EngineDevice::Outcome::Loaded, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.onGpu) * 2 + c.throws);
        test::LogCapture log;
        std::vector<bool> onGpu;
        const bool loaded = EngineDevice::loadOnFirstGpu(QStringLiteral("test"), [&](const EngineDevice::Gpu* gpu) {
            onGpu.push_back(gpu != nullptr);
            if (gpu && c.throws) throw std::runtime_error("device lost");
            return gpu ? c.onGpu : EngineDevice::Outcome::Loaded;
        });
        EXPECT_EQ(log.errors().size(), c.fallbackLines) << qPrintable(log.errors().join(u'|'));
        EXPECT_EQ(loaded, c.loaded);
        ASSERT_EQ(int(onGpu.size()), c.tries);
        EXPECT_TRUE(onGpu.front());
        if (c.tries == 2) {
            EXPECT_FALSE(onGpu.back());
        }
        EXPECT_EQ(log.errors().filter(QStringLiteral("loading it on the CPU")).size(), c.fallbackLines);
    }
}

TEST(WithoutVulkanDriver, BothEnginesLoadOnTheCpu) {
    ASSERT_FALSE(gpuOffered());
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    QString whisperWhere, llmWhere;
    EXPECT_TRUE(transcribeJfk(model, false, &whisperWhere));
    const TinyLlamaCache cache;
    ASSERT_TRUE(cache.ok());
    const LlmGeneration generated = generateGreedily(false, &llmWhere);
    EXPECT_FALSE(generated.error);
    EXPECT_TRUE(whisperWhere.contains(QStringLiteral("on the CPU (no GPU found)"))) << qPrintable(whisperWhere);
    EXPECT_TRUE(llmWhere.contains(QStringLiteral("on the CPU (no GPU found)"))) << qPrintable(llmWhere);
}

}  // namespace
}  // namespace tv
