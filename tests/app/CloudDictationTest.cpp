// Cloud dictations on the application object, against loopback peers that speak a service's
// protocol and then misbehave: whatever the service does, the dictation ends within its deadline
// from the stop key, says what happened in a sentence naming the service, pastes the text only as
// far as the service got (and says it may be cut), and the next dictation works.
#include "app/AppDelegateFixture.h"

#include "cloud_asr/CloudBackendFactory.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/StreamingClient.h"
#include "config/DataLocation.h"
#include "support/CloudServicePeers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using namespace std::chrono_literals;

// Only the deadline from the stop is short: every other bound would end these sessions later.
constexpr auto kAfterStop = 1500ms;
// What a loaded machine may add to it (the recorder's stop, the paste).
constexpr qint64 kSlackMs = 6000;

const QString kDeepgramUnfinished =
    QStringLiteral("Deepgram did not finish the transcript, so its end may be missing.");

class CloudDictation : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        StreamingClient::setDefaultTimeouts({60s, 60s, 60s, kAfterStop});
        makeRealBackend = [this](Provider p, VolcengineMode m, std::shared_ptr<VocabularySource> v) {
            lastBackend = makeCloudASRBackend(p, m, std::move(v));
            return lastBackend;
        };
        PreferencesStore& s = PreferencesStore::shared();
        s.setCredential("deepgramAPIKey", "dg-key");
        s.setCredential("assemblyAIAPIKey", "aai-key");
        s.setCredential("speechmaticsAPIKey", "sm-key");
    }
    void TearDown() override {
        AppDelegateFixture::TearDown();
        lastBackend.reset();
        StreamingClient::setDefaultTimeouts({});
    }

    void use(Provider provider, const QUrl& url) {
        PreferencesStore::shared().setASRProvider(provider);
        env.reset();
        env.emplace(CloudEndpoints::overrideVariable(provider), url.toString());
    }

    // Records a moment of the tone (running `whileRecording` meanwhile), stops, and returns the
    // milliseconds from the stop key to the dictation's end; -1 when it did not end in time.
    qint64 dictateAndTimeTheEnd(const std::function<void()>& whileRecording = {}) {
        tap(HotKeyPreset::ControlSpace);
        if (!app->isRecording()) return -1;
        QTest::qWait(150);
        if (whileRecording) whileRecording();
        QTest::qWait(150);
        QElapsedTimer sinceStop;
        tap(HotKeyPreset::ControlSpace);
        sinceStop.start();
        if (!waitForCycleEnd(int(kAfterStop.count() + kSlackMs + 30000))) return -1;
        return sinceStop.elapsed();
    }

    // A dictation against a service that answers as it should: pasted, and read as a success.
    void expectTheNextDictationWorks() {
        pasted.clear();
        auto good = deepgramPeer("dg-key");
        good.plan.afterEnd = {deepgramResults("all good", true), good.plan.afterEnd.value(0)};
        ScriptedWebSocketPeer peer(good.script());
        use(Provider::Deepgram, peer.url());
        const qint64 ms = dictateAndTimeTheEnd();
        ASSERT_GE(ms, 0);
        EXPECT_EQ(pasted, QStringList{QStringLiteral("all good")});
        EXPECT_EQ(menu().status(), AppStatus::Ready);
    }

    std::optional<ScopedEnvironment> env;
    std::shared_ptr<CloudASRBackend> lastBackend;
};

// A peer that answers the upgrade, optionally sends one partial after the first audio, and then
// reads and writes nothing (pings included) through a small receive buffer, so that the audio
// backs up in the socket.
std::unique_ptr<ScriptedWebSocketPeer> stallingPeer(const ScriptHold& hold, std::optional<WebSocketMessage> partial) {
    return std::make_unique<ScriptedWebSocketPeer>(
        [&hold, partial](PeerConnection& c) {
            c.accept();
            if (partial) {
                if (!c.receive()) return;
                c.sendText(partial->data);
            }
            hold.wait(30s);
        },
        ScriptedWebSocketPeer::Security::Plain, 4096);
}

TEST_F(CloudDictation, EveryMisbehavingServiceEndsInTimeWithASentenceAndTheNextDictationWorks) {
    launch();
    struct Case {
        const char* name;
        Provider provider;
        std::function<std::unique_ptr<ScriptedWebSocketPeer>(const ScriptHold&)> peer;
        bool backsUp;                    // more audio than the stalled socket takes
        std::optional<QString> pasted;   // none: nothing pasted
        QString errorLine;
        bool endsAtTheDeadline;
    };
    const std::vector<Case> cases{
        {"never final", Provider::Deepgram,
         [](const ScriptHold&) {
             auto s = deepgramPeer("dg-key");
             s.plan.afterFirstAudio = {deepgramResults("hello there", false)};
             s.plan.afterEnd = {};
             s.plan.then = PeerPlan::Then::Wait;  // reads on and answers pings, says nothing
             return std::make_unique<ScriptedWebSocketPeer>(s.script());
         },
         false, QStringLiteral("hello there"), kDeepgramUnfinished, true},
        {"final cut short", Provider::AssemblyAI,
         [](const ScriptHold&) {
             auto s = assemblyAIPeer("aai-key");
             s.plan.afterEnd = {assemblyAITurn(0, QStringLiteral("hello there"), false)};
             s.plan.then = PeerPlan::Then::Drop;  // no Termination
             return std::make_unique<ScriptedWebSocketPeer>(s.script());
         },
         false, QStringLiteral("hello there"),
         QStringLiteral("AssemblyAI did not finish the transcript, so its end may be missing."), false},
        {"stalls after the upgrade", Provider::Deepgram,
         [](const ScriptHold& hold) { return stallingPeer(hold, std::nullopt); }, true, std::nullopt,
         QStringLiteral("Transcription failed: Deepgram stopped responding."), true},
        {"stalls after a partial", Provider::Deepgram,
         [](const ScriptHold& hold) { return stallingPeer(hold, deepgramResults("hello there", false)); }, true,
         QStringLiteral("hello there"), kDeepgramUnfinished, true},
        {"never answers the upgrade", Provider::Deepgram,
         [](const ScriptHold& hold) {
             return std::make_unique<ScriptedWebSocketPeer>([&hold](PeerConnection&) { hold.wait(30s); });
         },
         false, std::nullopt, QStringLiteral("Transcription failed: Deepgram did not respond."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pasted.clear();
        history.list.clear();
        ScriptHold hold;
        auto peer = c.peer(hold);
        use(c.provider, peer->url());
        const qint64 ms = dictateAndTimeTheEnd([&] {
            // The capture is real time; a backlog the socket cannot take is handed in directly.
            if (c.backsUp && lastBackend) lastBackend->pushSamples(rampSamples(16000 * 150));
        });
        hold.released = true;
        ASSERT_GE(ms, 0) << "the dictation did not end";
        EXPECT_LT(ms, kAfterStop.count() + kSlackMs);
        if (c.endsAtTheDeadline) {
            EXPECT_GE(ms, kAfterStop.count() - 100);
        }
        ASSERT_TRUE(menu().lastError());
        EXPECT_EQ(*menu().lastError(), c.errorLine);
        EXPECT_FALSE(menu().lastError()->contains("HTTP")) << menu().lastError()->toStdString();
        if (c.pasted) {
            EXPECT_EQ(pasted, QStringList{*c.pasted});
            // The recording stays in the archive beside the text.
            ASSERT_EQ(history.list.size(), 1);
            ASSERT_TRUE(history.list[0].audioFilename);
            EXPECT_TRUE(QFile::exists(DataLocation::rootDirectory() + "/audio/" + *history.list[0].audioFilename));
        } else {
            EXPECT_TRUE(pasted.isEmpty());
        }
        EXPECT_FALSE(app->escGrabbed());
        expectTheNextDictationWorks();
    }
}

// A connection that is refused ends the dictation while the user still talks: the tray says so
// (tool tip and icon) until the next dictation starts, rather than reading "Ready".
TEST_F(CloudDictation, ARefusedConnectionLeavesTheFailureInTheTrayUntilTheNextDictation) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    launch();
    // Speechmatics sends its start request first: the failure is the connection's, not a send of
    // audio.
    use(Provider::Speechmatics, QUrl(QStringLiteral("ws://127.0.0.1:%1/v2").arg(port)));
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app->isRecording(); }, 10000));
    ASSERT_TRUE(waitForCycleEnd());
    QTest::qWait(100);

    EXPECT_EQ(menu().status(), AppStatus::Error);
    const QString shown = menu().toolTip();
    EXPECT_TRUE(shown.startsWith("Talvaron: Speechmatics start failed: Could not connect")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("send audio")) << shown.toStdString();
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_FALSE(app->escGrabbed());
    // Neither the on-device model's report nor a settings change puts "Ready" back meanwhile.
    app->handleTranscriberStateChange(TranscriptionService::State::ready("openai_whisper-tiny"));
    PreferencesStore::shared().setLLMProvider(Provider::OpenAICompat);
    QTest::qWait(10);
    EXPECT_EQ(menu().status(), AppStatus::Error);
    EXPECT_EQ(menu().toolTip(), shown);

    tap(HotKeyPreset::ControlSpace);
    EXPECT_EQ(menu().status(), AppStatus::Recording);
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd(15000));
    expectTheNextDictationWorks();
}

}  // namespace
}  // namespace tv::test
