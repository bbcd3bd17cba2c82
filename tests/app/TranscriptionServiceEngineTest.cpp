// The service on whisper.cpp with a model fetched from a loopback hub: the vocabulary-only
// fixture decodes for real but yields no meaningful words, so only shapes are checked.
#include "app/TranscriptionService.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/FakeWhisper.h"
#include "support/Fixtures.h"
#include "support/LoopbackHubServer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tv {
namespace {


using State = TranscriptionService::State;

TEST(TranscriptionServiceEngineTest, DownloadsLoadsAndTranscribesOnWhisperCpp) {
    TV_REQUIRE_FIXTURE(model, "for-tests-ggml-tiny.en.bin");
    TV_REQUIRE_FIXTURE(vad, "for-tests-silero-v6.2.0-ggml.bin");
    TV_REQUIRE_FIXTURE(jfk, "jfk.wav");
    // Serves the two fixtures under the repository and file names the store asks for, so the real
    // download path runs without the public hub.
    test::LoopbackHubServer hub;
    hub.addFileFromDisk(QString::fromLatin1(WhisperModelStore::kRepository),
                        QStringLiteral("ggml-tiny.en.bin"), model);
    hub.addFileFromDisk(QString::fromLatin1(WhisperModelStore::kVadRepository),
                        QString::fromLatin1(WhisperModelStore::kVadFileName), vad);
    ::setenv("HF_ENDPOINT", hub.endpoint().toUtf8().constData(), 1);

    const QString name = QStringLiteral("openai_whisper-tiny.en");
    TranscriptionService service(std::make_shared<WhisperCppRuntime>());
    std::vector<State> states;
    // Set before prepare(), so the first state is recorded too.
    service.onStateChange = [&](const State& s) { states.push_back(s); };
    const QFuture<void> preparing = service.prepare(name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preparing.isFinished(); }, 30000));
    ::unsetenv("HF_ENDPOINT");

    ASSERT_EQ(service.state(), State::ready(name)) << qPrintable(service.state().message);
    // Downloading, loading and ready at the least; the index size() - 2 below relies on it.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), State::downloading(name, 0.0));
    EXPECT_EQ(states[states.size() - 2], State::loading(name));
    double last = 0.0;
    // Covers everything before the final loading and ready states. Adding 2 on the left avoids
    // subtracting from an unsigned size. Progress may repeat a value but must not go back.
    for (std::size_t i = 0; i + 2 < states.size(); ++i) {
        EXPECT_EQ(states[i].kind, State::Kind::Downloading);
        EXPECT_GE(states[i].fraction, last);
        last = states[i].fraction;
    }

    QFuture<TranscriptionOutput> done = service.transcribe(jfk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 60000));
    TranscriptionOutput output;
    // result() rethrows an error stored by the transcription, which is reported here as a test
    // failure.
    ASSERT_NO_THROW(output = done.result());
    EXPECT_EQ(output.language, QStringLiteral("en"));
    EXPECT_EQ(output.text, output.text.trimmed());
    // A segment may not end before it starts, and starts may not go backwards. Overlapping
    // segments are allowed, and an empty list passes.
    for (qsizetype i = 0; i < output.segments.size(); ++i) {
        EXPECT_LE(output.segments[i].start, output.segments[i].end);
        if (i > 0) {
            EXPECT_GE(output.segments[i].start, output.segments[i - 1].start);
        }
    }
}

}  // namespace
}  // namespace tv
