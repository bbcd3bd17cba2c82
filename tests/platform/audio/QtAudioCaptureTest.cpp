// Capture through the headless session's audio server (scripts/test-session).
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioConverter.h"

#include "support/AudioSession.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;

// Calls inputDevices() anew each time, so a loop that polls this helper can see the list change
// from one call to the next.
bool lists(AudioCapture& capture, const QString& id) {
    for (const AudioInputInfo& input : capture.inputDevices())
        if (input.id == id) return true;
    return false;
}

TEST(QtAudioCaptureTest, ListsTheVirtualMicrophoneButNoMonitors) {
    TV_REQUIRE_SESSION();
    const auto inputs = systemAudioCapture()->inputDevices();
    const auto mic =
        std::find_if(inputs.begin(), inputs.end(), [](const auto& i) { return i.id == test::testMic(); });
    // Has to be an ASSERT: the checks below dereference the iterator, which is undefined for
    // end().
    ASSERT_NE(mic, inputs.end());
    EXPECT_FALSE(mic->name.isEmpty());
    EXPECT_NE(mic->name, mic->id);  // the description, not the source name
    EXPECT_FALSE(mic->isBuiltIn);   // a virtual source has neither an internal form factor nor a PCI bus
    // PulseAudio names the monitor of a sink after the sink with ".monitor" appended, so the
    // suffix of the id is enough to recognise one.
    for (const auto& input : inputs) EXPECT_FALSE(input.id.endsWith(".monitor")) << qPrintable(input.id);
}

// The server converts to 16 kHz mono float for us, and after stop() returns nothing more arrives.
TEST(QtAudioCaptureTest, DeliversTheTargetFormatOnTheCaptureThreadUntilStopped) {
    TV_REQUIRE_SESSION();
    QString error;
    auto stream = systemAudioCapture()->open(test::testMic(), AudioConverter::targetFormat(), &error);
    ASSERT_TRUE(stream) << qPrintable(error);
    EXPECT_EQ(stream->format(), AudioConverter::targetFormat());

    // Atomic because the capture callback writes while this thread polls.
    std::atomic<qint64> bytes{0};
    // Starts true and can only be cleared, so a single callback on the test thread fails the
    // check. With no callback at all it would stay true; the byte count below rules that case out.
    std::atomic<bool> onOtherThread{true};
    const std::thread::id testThread = std::this_thread::get_id();
    ASSERT_TRUE(stream->start(
        [&](const char*, qsizetype count) {
            if (std::this_thread::get_id() == testThread) onOtherThread = false;
            bytes += count;
        },
        &error))
        << qPrintable(error);
    // Polls at most 100 times 20 ms, 2 s in all, and leaves early once enough has arrived. 16000
    // samples a second of 4 bytes are 64000 bytes a second, so 3200 bytes are 50 ms.
    for (int i = 0; i < 100 && bytes < 3200; ++i) std::this_thread::sleep_for(20ms);
    stream->stop();
    EXPECT_GE(bytes.load(), 3200) << "less than 50 ms of audio in 2 s";
    EXPECT_TRUE(onOtherThread);
    // One mono float sample is 4 bytes; a remainder would mean that a sample was delivered in
    // part.
    EXPECT_EQ(bytes.load() % 4, 0);
    // Read after stop() has returned, so a callback that still came in during the next 100 ms
    // would make the two counts differ.
    const qint64 atStop = bytes;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(bytes.load(), atStop);
}

TEST(QtAudioCaptureTest, OpeningAnUnknownInputFailsWithAReason) {
    TV_REQUIRE_SESSION();
    QString error;
    EXPECT_FALSE(
        systemAudioCapture()->open("talvaron_no_such_source", AudioConverter::targetFormat(), &error));
    EXPECT_EQ(error, "no such input device");
}

// A source that comes and goes is announced both times, and the list follows it.
TEST(QtAudioCaptureTest, AnnouncesInputsThatComeAndGo) {
    TV_REQUIRE_SESSION();
    auto capture = systemAudioCapture();
    const QString extra = QStringLiteral("talvaron_extra_mic");
    // Connected before the module is loaded, so the announcement cannot slip by unobserved.
    QSignalSpy changed(capture.get(), &AudioCapture::inputsChanged);

    // The extra source records from the monitor of the test sink. pactl prints the index of the
    // module it loaded, which is what unload-module needs later.
    const auto module =
        test::runTool("pactl", {"load-module", "module-virtual-source", "source_name=" + extra,
                                "master=" + test::testSink() + ".monitor"});
    ASSERT_TRUE(module) << "pactl load-module failed";
    const QString moduleId = module->trimmed();
    // Covers the ASSERTs below that return early: without it the extra source would stay in the
    // session for the tests that follow.
    auto unload = qScopeGuard([&] { test::runTool("pactl", {"unload-module", moduleId}); });

    ASSERT_TRUE(changed.wait(5000));
    // The signal alone does not say that this source is already listed, so the list is polled for
    // up to 50 times 50 ms, 2.5 s. qWait() keeps the event loop running meanwhile, which a plain
    // sleep would not.
    for (int i = 0; i < 50 && !lists(*capture, extra); ++i) QTest::qWait(50);
    EXPECT_TRUE(lists(*capture, extra));

    changed.clear();
    // From here the test unloads the module itself to check the result; an armed guard would
    // unload the same index a second time at the end.
    unload.dismiss();
    ASSERT_TRUE(test::runTool("pactl", {"unload-module", moduleId}));
    ASSERT_TRUE(changed.wait(5000));
    for (int i = 0; i < 50 && lists(*capture, extra); ++i) QTest::qWait(50);
    EXPECT_FALSE(lists(*capture, extra));
}

}  // namespace
}  // namespace tv
