#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/VolcengineBackend.h"
#include "config/PreferencesFixture.h"
#include "support/CloudSpeechHarness.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "ZlibReference.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::binary;
using test::PeerPlan;
using test::ScriptedWebSocketPeer;

struct VolcengineVocabulary : VocabularySource {
    QStringList entries;
    void reloadIfChanged() override {}
    QStringList currentEntries() const override { return entries; }
};

// The peer reads the client's frames with zlib itself (ZlibReference.h), not with our codec.

struct ClientFrame {
    QByteArray header;
    QByteArray payload;  // gunzipped
};

ClientFrame parse(const WebSocketMessage& m) {
    const QByteArray& d = m.data;
    if (d.size() < 8) return {};
    const quint32 size = (quint32(quint8(d[4])) << 24) | (quint32(quint8(d[5])) << 16) | (quint32(quint8(d[6])) << 8) |
                         quint32(quint8(d[7]));
    return {d.left(4), zlibGunzip(d.mid(8, qsizetype(size)))};
}

bool isLastPacket(const WebSocketMessage& m) { return m.data.size() >= 2 && quint8(m.data[1]) == 0x22; }

WebSocketMessage response(const QByteArray& json, bool last = false) {
    return binary(VolcFrame::encodeFrame(VolcFrame::MessageType::FullServerResponse, last ? VolcFrame::kLastPacket : 0,
                                         VolcFrame::Serialization::Json, VolcFrame::Compression::Gzip, json));
}

WebSocketMessage resultText(const char* text, bool last = false) {
    return response(QByteArray(R"({"result":{"text":")") + text + R"(","utterances":[]}})", last);
}

QByteArray bigEndian32(quint32 v) {
    QByteArray out;
    for (int s = 24; s >= 0; s -= 8) out.append(char((v >> s) & 0xFF));
    return out;
}

// The vendor's error layout: header, code, message size, message.
WebSocketMessage errorFrame(quint32 code, const QByteArray& message) {
    return binary(QByteArray("\x11\xF0\x10\x00", 4) + bigEndian32(code) + bigEndian32(quint32(message.size())) + message);
}

class VolcengineTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        store.setVolcengineAppID(QStringLiteral("app-1"));
        store.setCredential(QStringLiteral("volcengineAccessToken"), QStringLiteral("token-1"));
        StreamingClient::setDefaultTimeouts({2s, 500ms});
    }
    void TearDown() override {
        StreamingClient::setDefaultTimeouts({});
        PreferencesFixture::TearDown();
    }
    std::shared_ptr<VolcengineBackend> backendFor(const ScriptedWebSocketPeer& peer,
                                                  VolcengineMode mode = VolcengineMode::Faithful) {
        env_.emplace(CloudEndpoints::overrideVariable(Provider::Volcengine), peer.url().toString());
        auto backend = std::make_shared<VolcengineBackend>(mode, vocabulary);
        callbacks.attach(*backend);
        return backend;
    }
    std::shared_ptr<VolcengineVocabulary> vocabulary = std::make_shared<VolcengineVocabulary>();
    test::BackendCallbacks callbacks;
    std::optional<test::ScopedEnvironment> env_;
};

PeerPlan volcengineDictationPlan() {
    PeerPlan plan;
    plan.responseHeaders = {{"X-Tt-Logid", "log-42"}};
    plan.afterOpening = {response(R"({"result":{"text":""}})")};
    plan.isEndOfAudio = isLastPacket;
    plan.afterEnd = {resultText("one"), resultText("one two"), resultText("one two three", true)};
    plan.then = PeerPlan::Then::Wait;
    return plan;
}

TEST_F(VolcengineTest, DictationHeadersRequestFramesAndText) {
    ScriptedWebSocketPeer peer(volcengineDictationPlan().script());
    vocabulary->entries = {QStringLiteral("Talvaron"), QStringLiteral("C++")};
    auto backend = backendFor(peer);
    const std::vector<float> samples = test::rampSamples(4800);  // a multiple of 1600
    backend->pushSamples(samples);
    ASSERT_TRUE(await(backend->start(QStringLiteral("zh"))).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("one two three"));
    EXPECT_EQ(callbacks.partials, (QStringList{"", "one", "one two", "one two three"}));
    EXPECT_EQ(callbacks.finals, (QStringList{"one two three"}));

    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.path(), QStringLiteral("/api/v3/sauc/bigmodel_async"));
    EXPECT_EQ(request.header("X-Api-App-Key"), "app-1");
    EXPECT_EQ(request.header("X-Api-Access-Key"), "token-1");
    EXPECT_EQ(request.header("X-Api-Resource-Id"), "volc.seedasr.sauc.duration");
    EXPECT_EQ(request.header("X-Api-Connect-Id").size(), 36);

    const auto frames = peer.received();
    ASSERT_EQ(frames.size(), 4);
    const ClientFrame opening = parse(frames[0]);
    EXPECT_EQ(opening.header, QByteArray("\x11\x10\x11\x00", 4));
    const QJsonObject json = QJsonDocument::fromJson(opening.payload).object();
    EXPECT_TRUE(json.value("user").toObject().value("uid").toString().startsWith("talvaron-"));
    EXPECT_EQ(json.value("user").toObject().value("uid").toString().size(), 17);
    EXPECT_EQ(json.value("audio").toObject(),
              (QJsonObject{{"format", "pcm"}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}}));
    const QJsonObject req = json.value("request").toObject();
    EXPECT_EQ(req.value("enable_nonstream"), true);
    EXPECT_EQ(req.value("model_name"), QLatin1String("bigmodel"));
    const QJsonObject context =
        QJsonDocument::fromJson(req.value("corpus").toObject().value("context").toString().toUtf8()).object();
    EXPECT_EQ(context, (QJsonObject{{"hotwords", QJsonArray{QJsonObject{{"word", "Talvaron"}},
                                                            QJsonObject{{"word", "C++"}}}}}));
    // Audio: two packets, then the last full one flagged: never an empty last packet after audio.
    QByteArray audio;
    for (int i = 1; i < 4; ++i) {
        const ClientFrame f = parse(frames[i]);
        EXPECT_EQ(f.header, QByteArray(i == 3 ? "\x11\x22\x01\x00" : "\x11\x20\x01\x00", 4)) << i;
        EXPECT_EQ(f.payload.size(), 3200) << i;
        audio += f.payload;
    }
    EXPECT_EQ(audio, PCMConverter::float32ToPcmLE16(samples));
}

TEST_F(VolcengineTest, RequestByModeAndLanguage) {
    struct Case {
        VolcengineMode mode;
        std::optional<QString> language;
        std::optional<QString> sent;  // "audio.language"
        bool rescoring;
    };
    for (const Case& c : std::vector<Case>{{VolcengineMode::Faithful, QStringLiteral("zh"), std::nullopt, true},
                                           {VolcengineMode::Polished, QStringLiteral("zh"), QStringLiteral("zh-CN"), false},
                                           {VolcengineMode::Polished, QStringLiteral("fr"), QStringLiteral("fr"), false},
                                           {VolcengineMode::Polished, std::nullopt, std::nullopt, false}}) {
        const VolcengineClient::Config config = VolcengineBackend(c.mode).makeConfig(c.language);
        const QJsonObject json = QJsonDocument::fromJson(VolcengineClient::buildRequestJSON(config, "u")).object();
        const QJsonValue language = json.value("audio").toObject().value("language");
        EXPECT_EQ(language.isString() ? std::optional(language.toString()) : std::nullopt, c.sent);
        EXPECT_EQ(json.value("request").toObject().contains("enable_nonstream"), c.rescoring);
        EXPECT_FALSE(json.value("request").toObject().contains("corpus"));
    }
    // A language reaches only the polished endpoint.
    VolcengineClient::Config config = VolcengineBackend(VolcengineMode::Polished).makeConfig(QStringLiteral("ja"));
    config.endpoint = CloudEndpoints::volcengine(VolcengineMode::Faithful);
    EXPECT_FALSE(QJsonDocument::fromJson(VolcengineClient::buildRequestJSON(config, "u"))
                     .object()
                     .value("audio")
                     .toObject()
                     .contains("language"));
    // An empty stored resource id is sent as it is.
    store.setVolcengineResourceID(QString());
    EXPECT_EQ(VolcengineBackend(VolcengineMode::Faithful).makeConfig(std::nullopt).resourceID, QString());
}

TEST_F(VolcengineTest, SessionEndings) {
    struct Case {
        const char* name;
        PeerPlan plan;
        std::optional<QString> startError;
        std::optional<QString> finishError;
        QString finishText;
        QStringList errors;
    };
    auto plan = [](auto edit) {
        PeerPlan p = volcengineDictationPlan();
        p.afterEnd = {resultText("fine", true)};
        edit(p);
        return p;
    };
    const QString closed =
        QStringLiteral("Volcengine protocol error: The server closed the connection (code 1000).");
    const std::vector<Case> cases{
        {"error first", plan([](PeerPlan& p) { p.afterOpening = {errorFrame(45000001, "invalid token")}; }),
         QStringLiteral("Volcengine 45000001: invalid token"), QStringLiteral("No active Volcengine session."), {},
         {QStringLiteral("Volcengine server error 45000001: invalid token")}},
        {"short error later",
         plan([](PeerPlan& p) { p.afterFirstAudio = {binary(QByteArray("\x11\xF0\x10\x00\x00\x01", 6))}; }),
         std::nullopt, QStringLiteral("Volcengine 0: short error frame"), {},
         {QStringLiteral("Volcengine server error 0: short error frame")}},
        {"garbage frame",
         plan([](PeerPlan& p) { p.afterFirstAudio = {binary(QByteArray("\x11\x90\x11\x00\x00\x00\x00\x03xyz", 11))}; }),
         std::nullopt,
         QStringLiteral("Volcengine protocol error: payload does not decompress"), {},
         {QStringLiteral("Volcengine protocol error: payload does not decompress")}},
        {"text frame", plan([](PeerPlan& p) { p.afterFirstAudio = {test::text("{}")}; }), std::nullopt,
         QStringLiteral("Volcengine protocol error: unexpected text frame"), {},
         {QStringLiteral("Volcengine protocol error: unexpected text frame")}},
        {"short frames are ignored", plan([](PeerPlan& p) { p.afterFirstAudio = {binary("\x11\x90")}; }), std::nullopt,
         std::nullopt, QStringLiteral("fine"), {}},
        {"a close after the last packet is still a failure",
         plan([](PeerPlan& p) {
             p.afterEnd = {resultText("partial")};
             p.then = PeerPlan::Then::Close;
         }),
         std::nullopt, closed, {}, {closed}},
        {"a last response without a result object does not end it",
         plan([](PeerPlan& p) { p.afterEnd = {response(R"({"x":1})", true)}; }), std::nullopt,
         QStringLiteral("Volcengine did not send its final result in time."), {}, {}},
        {"a last result without text ends with the previous text",
         plan([](PeerPlan& p) { p.afterEnd = {resultText("kept"), response(R"({"result":{}})", true)}; }),
         std::nullopt, std::nullopt, QStringLiteral("kept"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks = {};
        ScriptedWebSocketPeer peer(c.plan.script());
        auto backend = backendFor(peer);
        const auto start = await(backend->start(std::nullopt));
        ASSERT_TRUE(start.finished);
        EXPECT_EQ(start.error, c.startError);
        backend->pushSamples(test::rampSamples(2000));
        QTest::qWait(100);
        const auto out = await(backend->finish());
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.error, c.finishError);
        if (!c.finishError) {
            EXPECT_EQ(out.value->text, c.finishText);
        }
        EXPECT_EQ(callbacks.errors, c.errors);
    }
}

TEST_F(VolcengineTest, AnUndecodableFrameIsLoggedByItsLengthOnly) {
    // Result text the codec cannot read: flagged gzip, sent plain.
    const QByteArray said = "the words the user said";
    const QByteArray frame = QByteArray("\x11\x90\x11\x00", 4) + bigEndian32(quint32(said.size())) + said;
    PeerPlan plan = volcengineDictationPlan();
    plan.afterFirstAudio = {binary(frame)};
    ScriptedWebSocketPeer peer(plan.script());
    test::LogCapture log;
    auto backend = backendFor(peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    backend->pushSamples(test::rampSamples(2000));
    EXPECT_TRUE(await(backend->finish()).error);
    EXPECT_TRUE(log.errors().contains(
        QStringLiteral("[volcengine] decode failed (%1 bytes): payload does not decompress")
            .arg(frame.size())))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("words")));
    EXPECT_FALSE(log.contains(QString::fromLatin1(said.left(3).toHex(' '))));
}

TEST_F(VolcengineTest, RefusedUpgradeShowsStatusAndLogId) {
    PeerPlan plan;
    plan.refuseStatus = 403;
    plan.responseHeaders = {{"X-Tt-Logid", "log-7"}};
    ScriptedWebSocketPeer peer(plan.script());
    auto backend = backendFor(peer);
    const auto started = await(backend->start(std::nullopt));
    EXPECT_EQ(started.error,
              QStringLiteral("Volcengine protocol error: The server refused the WebSocket connection. (HTTP 403) logid=log-7"))
        << started.error.value_or("-").toStdString();
    store.setCredential(QStringLiteral("volcengineAccessToken"), QString());
    EXPECT_EQ(await(backendFor(peer)->start(std::nullopt)).error,
              QStringLiteral("Volcengine credentials are not configured. Open Preferences > ASR Service."));
}

TEST(VolcengineRules, Bcp47Language) {
    EXPECT_EQ(VolcengineBackend::bcp47Language(QStringLiteral("zh")), QStringLiteral("zh-CN"));
    EXPECT_EQ(VolcengineBackend::bcp47Language(QStringLiteral("en")), QStringLiteral("en-US"));
    EXPECT_EQ(VolcengineBackend::bcp47Language(QStringLiteral("ja")), QStringLiteral("ja-JP"));
    EXPECT_EQ(VolcengineBackend::bcp47Language(QStringLiteral("ko")), QStringLiteral("ko-KR"));
    EXPECT_EQ(VolcengineBackend::bcp47Language(QStringLiteral("ZH")), QStringLiteral("ZH"));
    EXPECT_EQ(VolcengineBackend::bcp47Language(QString()), std::nullopt);
    EXPECT_EQ(VolcengineBackend::bcp47Language(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tv
