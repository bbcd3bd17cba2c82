/*
 * Checks how model names turn into ggml files and store folders, then drives the streaming loop
 * end to end with scripted audio and fake decoders. In the live tests startStreaming blocks on its
 * own thread while the test thread polls, calls stopStreaming and joins. State changes reach the
 * test through a Recorder guarded by a mutex, while the list of decoded windows has no lock and is
 * read only when no streaming thread is running. Samples that encode their own index let a fake
 * decoder report which stretch of the recording it was handed.
 */
#include "config/Choices.h"
#include "config/EnumCases.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/WhisperStreamLoop.h"
#include "support/FakeWhisper.h"
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

// Samples per second; it converts between seconds and sample indices throughout, so 5.5 seconds
// are 88000 samples.
constexpr int kRate = 16000;

TEST(WhisperModelStoreTest, EveryModelChoiceMapsToTheGgmlFileOfTheSameModel) {
    struct Case {
        ModelChoice choice;
        const char* file;
    };
    const Case cases[] = {
        {ModelChoice::Tiny, "ggml-tiny.bin"},        {ModelChoice::Base, "ggml-base.bin"},
        {ModelChoice::Small, "ggml-small.bin"},      {ModelChoice::Medium, "ggml-medium.bin"},
        {ModelChoice::LargeV3, "ggml-large-v3.bin"}, {ModelChoice::LargeV3Turbo, "ggml-large-v3-turbo.bin"},
    };
    // Ties the table to the enum: a model choice added without a row here stops the test before
    // the loop.
    ASSERT_EQ(std::size(cases), allCases<ModelChoice>().size());
    for (const Case& c : cases)
        EXPECT_EQ(WhisperModelStore::ggmlFileName(rawValue(c.choice)), QString::fromLatin1(c.file)) << c.file;

    // This name has no row in the table above, yet it maps by the same pattern: what follows
    // "openai_whisper-" goes between "ggml-" and ".bin".
    EXPECT_EQ(WhisperModelStore::ggmlFileName(QStringLiteral("openai_whisper-tiny.en")),
              QStringLiteral("ggml-tiny.en.bin"));
    // A refused name gives an empty string. The cases are a missing prefix, nothing after the
    // prefix, and a slash in the rest, which would let the name reach into another folder.
    for (const char* bad : {"", "tiny", "openai_whisper-", "openai_whisper-../../x", "openai_whisper-a/b"})
        EXPECT_TRUE(WhisperModelStore::ggmlFileName(QString::fromLatin1(bad)).isEmpty()) << bad;
}

TEST(WhisperModelStoreTest, ModelFolderFollowsTheStoreLayoutAndRefusesPathsOutOfIt) {
    QTemporaryDir base;
    const QString name = QStringLiteral("openai_whisper-small");
    const QString folder = WhisperModelStore::modelFolder(base.path(), name);
    EXPECT_EQ(folder, base.path() + QStringLiteral("/models/ggerganov/whisper.cpp/openai_whisper-small"));
    // modelFolder only computes a path; nothing exists on disk yet, so the lookup must come back
    // empty.
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), name));
    // A download still being filled is not the model.
    QDir().mkpath(folder + QStringLiteral(".download"));
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), name));
    // Nor is a folder under the model's name without its ggml file.
    QDir().mkpath(folder);
    QFile readme(folder + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), name));
    // The file stays at zero bytes and is still accepted, so the lookup goes by the presence of
    // the right file name, not by its content.
    QFile model(folder + QStringLiteral("/ggml-small.bin"));
    ASSERT_TRUE(model.open(QIODevice::WriteOnly));
    model.close();
    EXPECT_EQ(WhisperModelStore::locateExistingModel(base.path(), name), folder);

    // From the whisper.cpp folder, "../x" resolves to this directory, and ".." to its parent. Both
    // exist, so the refusals below do not rest on a missing directory.
    QDir().mkpath(base.path() + QStringLiteral("/models/ggerganov/x"));
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), QStringLiteral("../x")));
    EXPECT_FALSE(WhisperModelStore::locateExistingModel(base.path(), QStringLiteral("..")));
}

// Samples that carry their own index, so a decoder can tell where its window lies.
std::vector<float> indexedSamples(double seconds) {
    std::vector<float> s(std::size_t(seconds * kRate));
    // Index 80000 is stored as 0.08. The rounding error of a float of that size is far below half
    // a step of 1e-6, so multiplying by 1e6 and rounding gives the index back.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = float(double(i) * 1e-6);
    return s;
}

// One segment per started second of audio, named after its absolute second; every call is
// recorded.
class SecondsDecoder final : public WindowDecoder {
public:
    // The list is borrowed and must outlive the loop that owns this decoder, so the tests declare
    // it first.
    explicit SecondsDecoder(std::vector<std::pair<std::size_t, std::size_t>>* windows, bool repeat = false)
        : windows_(windows), repeat_(repeat) {}

    std::optional<DecodedWindow> decode(const std::vector<float>& samples, const WhisperDecodingOptions&,
                                        const std::atomic_bool*, QString*) override {
        // Recovers the absolute start of the window from its first sample, so the window must not
        // be empty. Windows are recorded as half-open ranges of sample indices.
        const std::size_t first = std::size_t(std::lround(double(samples.front()) * 1e6));
        windows_->push_back({first, first + samples.size()});
        DecodedWindow window;
        // Times are relative to the window, names are absolute. A window of 24000 samples starting
        // at 64000 gives " s4" from 0 to 1 and " s5" from 1 to 1.5, the last one cut at the end of
        // the audio.
        for (std::size_t at = 0; at < samples.size(); at += kRate) {
            const std::size_t second = (first + at) / kRate;
            window.segments.push_back({float(at) / kRate, float(std::min(samples.size(), at + kRate)) / kRate,
                                       QStringLiteral(" s%1").arg(second)});
            window.tokenTexts.push_back(QByteArray(" s") + QByteArray::number(qulonglong(second)));
        }
        // Only the token texts get the repetition; the segments still look normal. The loop
        // therefore has to detect it from the tokens.
        if (repeat_)
            for (int i = 0; i < 60; ++i) window.tokenTexts.push_back(" the same");
        return window;
    }

private:
    std::vector<std::pair<std::size_t, std::size_t>>* windows_;
    bool repeat_;
};

// Collects state changes on the streaming thread while the test thread reads them. The callback
// captures this object, so it must outlive the loop's use of it.
struct Recorder {
    std::mutex mutex;
    std::vector<WhisperStreamState> states;

    WhisperLiveOptions::StateCallback callback() {
        return [this](const WhisperStreamState& oldState, const WhisperStreamState& newState) {
            std::lock_guard lock(mutex);
            // Checks that the changes form a chain: the first starts from a default state, and
            // each later one starts from the state reported before it. A skipped or reordered
            // change breaks the chain.
            EXPECT_TRUE(states.empty() ? oldState == WhisperStreamState{} : oldState == states.back());
            states.push_back(newState);
        };
    }
    // Returns a copy, so the caller can inspect it without holding the lock and blocking the
    // callback.
    std::vector<WhisperStreamState> snapshot() {
        std::lock_guard lock(mutex);
        return states;
    }
};

QStringList texts(const std::vector<WhisperSegment>& segments) {
    QStringList out;
    for (const auto& s : segments) out << s.text.trimmed();
    return out;
}

TEST(WhisperStreamLoopTest, RollingDecodeConfirmsAllButTheLastSegmentsAndSettlesTheTailAtStop) {
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    Recorder recorder;
    WhisperLiveOptions options;
    // The newest two segments stay open. A pass that sees s0 to s5 can confirm s0 to s3 and leaves
    // s4 and s5 unconfirmed.
    options.requiredSegmentsForConfirmation = 2;
    options.useVAD = false;
    options.onStateChange = recorder.callback();
    const std::vector<float> audio = indexedSamples(5.5);
    auto source = std::make_unique<test::ScriptedAudioSource>(audio, kRate / 2, 2);
    WhisperStreamLoop loop(std::make_unique<SecondsDecoder>(&windows), nullptr, std::move(source), options);

    QString error;
    bool ok = false;
    // The thread writes ok and error without a lock; they are read only after join.
    std::thread streaming([&] { ok = loop.startStreaming(&error); });
    // Wait until the whole recording is in and a pass has confirmed something.
    for (int i = 0; i < 500; ++i) {
        // Polls for about five seconds at least before giving up. All audio must have arrived and
        // the latest state must hold a confirmed segment, otherwise the check on the live state
        // would come too early.
        const auto states = recorder.snapshot();
        if (loop.capturedSamples().size() == audio.size() && !states.empty() &&
            !states.back().confirmedSegments.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto live = recorder.snapshot();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.back().unconfirmedSegments.size(), 2u);
    // Must come before join, because startStreaming keeps running until it is told to stop.
    loop.stopStreaming();
    streaming.join();
    ASSERT_TRUE(ok) << qPrintable(error);

    // Every second appears once, in order; the last half second came from the pass at stop.
    const WhisperStreamState final = recorder.snapshot().back();
    EXPECT_EQ(texts(final.confirmedSegments), (QStringList{"s0", "s1", "s2", "s3", "s4", "s5"}));
    EXPECT_TRUE(final.unconfirmedSegments.empty());
    // The decoder reports times from the start of its window, so an end of 5.5 shows that the loop
    // adds the window's offset: a window starting at second 4 reports 1.5 for the same point.
    EXPECT_FLOAT_EQ(final.confirmedSegments.back().end, 5.5f);
    // A confirmed second is never decoded again.
    for (std::size_t i = 1; i < windows.size(); ++i) EXPECT_GE(windows[i].first, windows[i - 1].first);
    // Confirming segments moves the decoding window forward but does not trim the captured
    // recording.
    EXPECT_EQ(loop.capturedSamples(), audio);
}

// Hangs in every abortable decoding until it is aborted; decodes the last pass at once.
class SlowDecoder final : public WindowDecoder {
public:
    std::optional<DecodedWindow> decode(const std::vector<float>& samples, const WhisperDecodingOptions&,
                                        const std::atomic_bool* abort, QString* error) override {
        // A non-null abort flag marks a pass that may be cut short; the last pass at stop comes
        // without one and gets its result at once.
        if (abort) {
            // Set before the wait, so once the test sees it, stopStreaming is sure to meet a
            // decoding in progress.
            entered = true;
            while (!*abort) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *error = QStringLiteral("aborted");
            return std::nullopt;
        }
        DecodedWindow window;
        window.segments.push_back({0.0f, float(samples.size()) / kRate, QStringLiteral(" last pass")});
        return window;
    }
    std::atomic_bool entered{false};
};

// Speech everywhere; records the length of every run it is given.
class RecordingDetector final : public SpeechDetector {
public:
    std::optional<std::vector<SpeechSpan>> detect(const std::vector<float>& samples, QString*) override {
        std::lock_guard lock(mutex);
        sizes.push_back(samples.size());
        // Spans are counted in samples, so this one covers the whole run.
        return std::vector<SpeechSpan>{{0, samples.size()}};
    }
    std::mutex mutex;
    std::vector<std::size_t> sizes;
};

TEST(WhisperStreamLoopTest, StopCutsARunningDecodingShortAndTheLastPassDecodesInstead) {
    Recorder recorder;
    WhisperLiveOptions options;
    options.onStateChange = recorder.callback();
    auto decoder = std::make_unique<SlowDecoder>();
    // Taken before ownership moves into the loop. The pointers stay valid because the loop
    // outlives their last use in this test.
    SlowDecoder* slow = decoder.get();
    auto detector = std::make_unique<RecordingDetector>();
    RecordingDetector* detections = detector.get();
    WhisperStreamLoop loop(std::move(decoder), std::move(detector),
                           std::make_unique<test::ScriptedAudioSource>(indexedSamples(2.0)), options);
    QString error;
    bool ok = false;
    std::thread streaming([&] { ok = loop.startStreaming(&error); });
    for (int i = 0; i < 500 && !slow->entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(slow->entered);
    loop.stopStreaming();
    streaming.join();
    EXPECT_TRUE(ok) << qPrintable(error);  // an aborted pass is no failure
    const auto states = recorder.snapshot();
    ASSERT_FALSE(states.empty());
    // A single segment is confirmed here although a live pass would hold the newest ones back:
    // stopping settles everything.
    EXPECT_EQ(texts(states.back().confirmedSegments), QStringList{QStringLiteral("last pass")});
    // The last pass had the same audio as the cut one: its speech was not looked for again.
    std::lock_guard lock(detections->mutex);
    // One entry of 32000 samples, the full two seconds, means the detector ran once for both
    // passes.
    EXPECT_EQ(detections->sizes, std::vector<std::size_t>{std::size_t(2 * kRate)});
}

TEST(WhisperStreamLoopTest, RepetitionLoopsOfTheDecoderAreDropped) {
    std::vector<std::pair<std::size_t, std::size_t>> windows;
    Recorder recorder;
    WhisperLiveOptions options;
    options.useVAD = false;
    options.onStateChange = recorder.callback();
    WhisperStreamLoop loop(std::make_unique<SecondsDecoder>(&windows, true), nullptr,
                           std::make_unique<test::ScriptedAudioSource>(indexedSamples(2.0)), options);
    // The stop is remembered, so the later startStreaming succeeds without decoding anything. That
    // is why the second half needs a new loop object.
    loop.stopStreaming();  // before start: returns at once without capturing
    QString error;
    EXPECT_TRUE(loop.startStreaming(&error));
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(loop.capturedSamples().empty());

    WhisperStreamLoop looping(std::make_unique<SecondsDecoder>(&windows, true), nullptr,
                              std::make_unique<test::ScriptedAudioSource>(indexedSamples(2.0)), options);
    std::thread streaming([&] { looping.startStreaming(&error); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    looping.stopStreaming();
    streaming.join();
    // Proves that decoding did take place, so the missing state changes below come from dropped
    // results and not from an idle loop.
    EXPECT_FALSE(windows.empty());
    EXPECT_TRUE(recorder.snapshot().empty());  // nothing but the loop was decoded: no state change

    // The same 60 copies that SecondsDecoder appends score above 2.4, while an ordinary sentence
    // stays below it.
    EXPECT_GT(WhisperStreamLoop::compressionRatio(QByteArray(" the same").repeated(60)), 2.4);
    EXPECT_LT(
        WhisperStreamLoop::compressionRatio("And so my fellow Americans, ask not what your country can do"),
        2.4);
}

}  // namespace
}  // namespace tv
