/*
 * Checks how stored settings, the preferred language and the vocabulary become a Soniox
 * configuration, then takes one dictation through the backend against a scripted local peer. The
 * configuration tests call the backend directly and need no connection. The dictation goes through
 * the factory, with the endpoint override pointing it at the peer, and compares both the text that
 * comes back and the frames that were sent. The key must be in the settings store before a backend
 * builds its configuration.
 */
#include "cloud_asr/CloudBackendFactory.h"
#include "cloud_asr/AssemblyAIBackend.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DashScopeBackend.h"
#include "cloud_asr/DeepgramBackend.h"
#include "cloud_asr/IflytekBackend.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/SonioxBackend.h"
#include "ServiceTestKit.h"
#include "support/CloudSpeechHarness.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::ScriptedWebSocketPeer;

// The hint is the first non-empty part between hyphens, in lower case: "zh-Hans-CN" gives "zh" and
// "-en" gives "en". "fil" is mapped to "tl". An underscore does not separate, so "zh_CN" stays
// whole as "zh_cn", and blanks are kept. "--" has no part to take and comes back as it is, while
// an empty or absent preference gives no hint.
TEST(SonioxRules, LanguageHints) {
    struct Case {
        std::optional<QString> preferred;
        QStringList expected;
    };
    for (const Case& c : std::vector<Case>{{QStringLiteral("pt-BR"), {"pt"}},
                                           {QStringLiteral("EN"), {"en"}},
                                           {QStringLiteral("zh-Hans-CN"), {"zh"}},
                                           {QStringLiteral("FIL"), {"tl"}},
                                           {QStringLiteral("tl"), {"tl"}},
                                           {QStringLiteral("zh_CN"), {"zh_cn"}},
                                           {QStringLiteral("-en"), {"en"}},
                                           {QStringLiteral("--"), {"--"}},
                                           {QStringLiteral(" ja"), {" ja"}},
                                           {QString(), {}},
                                           {std::nullopt, {}}})
        EXPECT_EQ(SonioxBackend::languageHints(c.preferred), c.expected) << c.preferred.value_or("none").toStdString();
}

class SonioxBackendTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        // Stored after the base set-up, which prepares the preferences this fixture writes to.
        store.setCredential(QStringLiteral("sonioxAPIKey"), QStringLiteral("sx-key"));
    }
    // Shared with the backends under test, so a test can change the entries and read the reload
    // count afterwards.
    std::shared_ptr<test::FakeVocabularySource> vocabulary = std::make_shared<test::FakeVocabularySource>();
};

TEST_F(SonioxBackendTest, ContextModelAndKeyFromTheSettings) {
    struct Case {
        std::shared_ptr<test::FakeVocabularySource> vocabulary;
        QStringList entries;
        std::optional<QString> context;
    };
    // Entries are joined by line breaks, so A and B become "A\nB". An empty list and a missing
    // source both give no context at all, not an empty string.
    for (const Case& c : std::vector<Case>{{vocabulary, {"A", "B"}, QStringLiteral("A\nB")},
                                           {vocabulary, {"only"}, QStringLiteral("only")},
                                           {vocabulary, {}, std::nullopt},
                                           {nullptr, {}, std::nullopt}}) {
        if (c.vocabulary) c.vocabulary->entries = c.entries;
        SonioxBackend backend(c.vocabulary);
        const SonioxClient::Config config = backend.makeConfig(QStringLiteral("de-AT"));
        EXPECT_EQ(config.context, c.context);
        EXPECT_EQ(config.apiKey, QStringLiteral("sx-key"));
        // Nothing has been stored for the model yet, so this is the default.
        EXPECT_EQ(config.model, QStringLiteral("stt-rt-preview"));
        EXPECT_EQ(config.languageHints, QStringList{"de"});
        EXPECT_EQ(config.endpoint.path(), QStringLiteral("/transcribe-websocket"));
        EXPECT_TRUE(config.enableNonFinalTokens);
    }
    // Three of the four rows have a source, and each makeConfig call on it reloads once.
    EXPECT_EQ(vocabulary->reloads, 3);  // at every start
    // An empty stored model counts as unset and falls back to the default, while a stored name is
    // passed on unchanged.
    store.setSonioxModel(QString());
    EXPECT_EQ(SonioxBackend(nullptr).makeConfig(std::nullopt).model, QStringLiteral("stt-rt-preview"));
    store.setSonioxModel(QStringLiteral("stt-rt-v3"));
    EXPECT_EQ(SonioxBackend(nullptr).makeConfig(std::nullopt).model, QStringLiteral("stt-rt-v3"));
}

// Audio is pushed before the start, as when someone speaks while the connection is still being
// made. The backend has to hold it and send it without waiting for a message from the service,
// since this peer says nothing until audio comes and hangs up after 700 ms.
TEST_F(SonioxBackendTest, OneDictation) {
    StreamingClient::setDefaultTimeouts({2s, 500ms});
    // As the service does: nothing at all until audio arrives, and a session that stays quiet for a
    // while (here well within the start deadline) is closed.
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        if (!c.receive()) return;  // the configuration
        if (!c.receive(700ms)) return c.close(1000, "No audio received");
        c.sendText(R"({"tokens":[{"text":"Tal","is_final":false}]})");
        while (const auto m = c.receive()) {
            // An empty text frame marks the end of the audio; the frames before it are read and
            // passed over.
            if (m->kind == WebSocketFrameKind::Text && m->data.isEmpty()) {
                c.sendText(
                    R"({"tokens":[{"text":"Talvaron","is_final":true},{"text":".","is_final":true}]})");
                // Carries no tokens, yet the client reports the text once more. That is why
                // "Talvaron." is expected twice among the partials.
                c.sendText(R"({"tokens":[],"finished":true})");
                break;
            }
        }
        // Leaves the closing to the client, so the result rests on the finished message and not on
        // a dropped connection.
        c.waitForClientClose();
    });
    // Must be set before the start, or the backend would use the built-in endpoint.
    test::ScopedEnvironment env(CloudEndpoints::overrideVariable(Provider::Soniox), peer.url().toString());
    vocabulary->entries = {QStringLiteral("Talvaron"), QStringLiteral("C++")};
    auto backend = std::dynamic_pointer_cast<SonioxBackend>(
        makeCloudASRBackend(Provider::Soniox, VolcengineMode::Faithful, vocabulary));
    ASSERT_TRUE(backend);
    test::BackendCallbacks callbacks;
    callbacks.attach(*backend);
    const std::vector<float> samples = test::rampSamples(3000);
    backend->pushSamples(samples);
    ASSERT_TRUE(await(backend->start(QStringLiteral("en-US"))).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("Talvaron."));
    EXPECT_EQ(callbacks.partials, (QStringList{"Tal", "Talvaron.", "Talvaron."}));
    const auto frames = peer.received();
    const QJsonObject config = test::jsonOf(frames.first());
    EXPECT_EQ(config.value("language_hints").toArray(), QJsonArray{"en"});
    // The line-separated context is split again into a list of terms for the service.
    EXPECT_EQ(config.value("context").toObject().value("terms").toArray(), (QJsonArray{"Talvaron", "C++"}));
    // Comparing with one conversion of the whole input shows that no sample pushed before the
    // start was lost, repeated or moved.
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(samples));

    // With the key cleared, a new backend fails at the start with advice on where to enter it. As
    // no session came about, finish reports that instead of returning an empty text.
    store.setCredential(QStringLiteral("sonioxAPIKey"), QString());
    auto unset = makeCloudASRBackend(Provider::Soniox, VolcengineMode::Faithful, vocabulary);
    EXPECT_EQ(await(unset->start(std::nullopt)).error,
              QStringLiteral("Soniox API key is not configured. Open Preferences > ASR Service."));
    EXPECT_EQ(await(unset->finish()).error, QStringLiteral("No active Soniox session."));
    StreamingClient::setDefaultTimeouts({});
}

// A wrong type makes the cast yield null, so each line checks the class and not just that
// something was made. The factory accepts a null vocabulary.
TEST(CloudBackendFactory, MakesTheServicesOfThisGroup) {
    EXPECT_TRUE(std::dynamic_pointer_cast<AssemblyAIBackend>(
        makeCloudASRBackend(Provider::AssemblyAI, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<DeepgramBackend>(
        makeCloudASRBackend(Provider::Deepgram, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<SonioxBackend>(
        makeCloudASRBackend(Provider::Soniox, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<DashScopeBackend>(
        makeCloudASRBackend(Provider::Dashscope, VolcengineMode::Faithful, nullptr)));
    EXPECT_TRUE(std::dynamic_pointer_cast<IflytekBackend>(
        makeCloudASRBackend(Provider::Iflytek, VolcengineMode::Faithful, nullptr)));
}

}  // namespace
}  // namespace tv
