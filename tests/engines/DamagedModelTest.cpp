// What each engine's loader makes of a model file cut short (an interrupted download): refused,
// never a crash. whisper.cpp's loaders do not check for a short read: a whisper model cut before
// its first tensor loads as an "empty model", and a VAD model cut inside its last tensor loads
// too, so only the cuts they do catch are listed; the app must check a file's size or hash first.
#include "engines/EngineTestUtil.h"
#include "support/Fixtures.h"
#include "support/TinyGguf.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace tv::test {
namespace {

bool writeTruncated(const QString& from, const QString& to, double fraction) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
    const QByteArray all = in.readAll();
    return out.write(all.left(static_cast<qsizetype>(all.size() * fraction))) >= 0;
}

TEST(DamagedModel, TruncatedFilesAreRefused) {
    QTemporaryDir dir;
    const QString gguf = dir.filePath(QStringLiteral("tiny.gguf"));
    ASSERT_TRUE(writeTinyLlamaGguf(gguf));
    TV_REQUIRE_FIXTURE(whisperModel, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vadModel, "for-tests-silero-v6.2.0-ggml.bin");

    struct Case {
        const char* name;
        QString source;
        std::function<bool(const QString&)> loads;
        std::vector<double> cuts;  // fraction of the file kept
    };
    const Case cases[] = {
        {"whisper", whisperModel, [](const QString& p) { return loadWhisper(p) != nullptr; }, {0.0}},
        {"vad", vadModel, [](const QString& p) { return loadVad(p) != nullptr; }, {0.0, 0.01, 0.5}},
        {"llama", gguf, [](const QString& p) { return loadLlama(p) != nullptr; }, {0.0, 0.01, 0.5, 0.99}},
    };
    for (const Case& c : cases) {
        for (const double fraction : c.cuts) {
            SCOPED_TRACE(testing::Message() << c.name << " cut to " << fraction);
            const QString cut = dir.filePath(QStringLiteral("cut"));
            ASSERT_TRUE(writeTruncated(c.source, cut, fraction));
            EXPECT_FALSE(c.loads(cut));
        }
    }
}

}  // namespace
}  // namespace tv::test
