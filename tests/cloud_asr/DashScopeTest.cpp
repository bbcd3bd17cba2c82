#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DashScopeBackend.h"
#include "cloud_asr/PCMConverter.h"
#include "ServiceTestKit.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::binary;
using test::dashScopeEvent;
using test::dashScopeResult;
using test::ScriptedWebSocketPeer;
using test::text;

class DashScopeTest : public test::ServiceFixture<DashScopeBackend> {
protected:
    DashScopeTest() : ServiceFixture(Provider::Dashscope) {}
    void SetUp() override {
        ServiceFixture::SetUp();
        store.setCredential(QStringLiteral("dashscopeAPIKey"), QStringLiteral("sk-ds"));
    }
};

TEST_F(DashScopeTest, DictationRunsOneTaskAndJoinsSentences) {
    store.setDashscopeVocabularyID(QStringLiteral("vocab-1"));
    auto service = test::dashScopePeer("sk-ds");
    service.plan.afterFirstAudio = {dashScopeResult("s1", false),
                                    dashScopeEvent("result-generated", {{"output", QJsonObject{{"sentence", QJsonObject{{"heartbeat", true}, {"text", "x"}}}}}})};
    service.plan.afterEnd = {dashScopeResult("s2", true), dashScopeResult("s3", false), dashScopeEvent("task-finished")};
    ScriptedWebSocketPeer peer(service.script());
    auto backend = backendFor(peer);
    const std::vector<float> samples = test::rampSamples(3300);
    backend->pushSamples(samples);
    ASSERT_TRUE(await(backend->start(QStringLiteral("zh"))).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("s2s3"));
    EXPECT_EQ(callbacks.partials, (QStringList{"s1", "s2", "s2s3"}));
    EXPECT_EQ(callbacks.finals, QStringList{"s2s3"});

    const auto request = peer.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-ds");
    EXPECT_EQ(request.header("X-DashScope-DataInspection"), "disable");
    EXPECT_EQ(request.path(), QStringLiteral("/api-ws/v1/inference/"));

    const auto frames = peer.received();
    const QJsonObject runTask = test::jsonOf(frames.first());
    const QString taskID = runTask.value("header").toObject().value("task_id").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(taskID)
                    .hasMatch())
        << taskID.toStdString();
    EXPECT_EQ(runTask,
              (QJsonObject{{"header", QJsonObject{{"action", "run-task"}, {"task_id", taskID}, {"streaming", "duplex"}}},
                           {"payload", QJsonObject{{"task_group", "audio"},
                                                   {"task", "asr"},
                                                   {"function", "recognition"},
                                                   {"model", "fun-asr-realtime"},
                                                   {"parameters", QJsonObject{{"format", "pcm"},
                                                                              {"sample_rate", 16000},
                                                                              {"semantic_punctuation_enabled", true},
                                                                              {"language_hints", QJsonArray{"zh"}},
                                                                              {"vocabulary_id", "vocab-1"}}},
                                                   {"input", QJsonObject{}}}}}));
    EXPECT_FALSE(frames.first().data.contains(' '));
    EXPECT_EQ(test::jsonOf(frames.last()),
              (QJsonObject{{"header", QJsonObject{{"action", "finish-task"}, {"task_id", taskID}, {"streaming", "duplex"}}},
                           {"payload", QJsonObject{{"input", QJsonObject{}}}}}));
    EXPECT_EQ(test::binaryPayload(frames), PCMConverter::float32ToPcmLE16(samples));
    EXPECT_EQ(frames.size(), 1 + 3 + 1);

    // Without a language or a vocabulary id, the members are absent; a new client, a new task.
    store.setDashscopeVocabularyID(QString());
    store.setDashscopeModel(QStringLiteral("paraformer-realtime-v2"));
    DashScopeBackend bare;
    const DashScopeClient::Config config = bare.makeConfig(QString());
    const QJsonObject parameters =
        DashScopeClient::buildRunTaskBody(config, QStringLiteral("T")).value("payload").toObject().value("parameters").toObject();
    EXPECT_FALSE(parameters.contains("language_hints"));
    EXPECT_FALSE(parameters.contains("vocabulary_id"));
    EXPECT_EQ(config.model, QStringLiteral("paraformer-realtime-v2"));
    EXPECT_NE(DashScopeClient().taskID(), DashScopeClient().taskID());
}

TEST_F(DashScopeTest, SessionEndings) {
    using Case = Ending;
    const QString closedAfterFinish =
        QStringLiteral("DashScope protocol error: The server closed the connection (code 1000).");
    const std::vector<Case> cases{
        {"a close after finish-task, before task-finished, loses nothing silently",
         [](test::PeerPlan& p) { p.afterEnd = {dashScopeResult("half", true)}; }, std::nullopt, closedAfterFinish, {},
         {closedAfterFinish}},
        {"garbage ends the session",
         [](test::PeerPlan& p) { p.afterFirstAudio = {text("garbage")}; }, std::nullopt,
         QStringLiteral("DashScope protocol error: malformed event frame"), {},
         {QStringLiteral("DashScope protocol error: malformed event frame")}},
        {"a binary frame ends the session",
         [](test::PeerPlan& p) { p.afterFirstAudio = {binary(dashScopeResult("b", true).data)}; }, std::nullopt,
         QStringLiteral("DashScope protocol error: unexpected binary frame from server"), {},
         {QStringLiteral("DashScope protocol error: unexpected binary frame from server")}},
        {"no task-finished in time",
         [](test::PeerPlan& p) {
             p.afterEnd = {};
             p.then = test::PeerPlan::Then::Wait;
         },
         std::nullopt, QStringLiteral("DashScope did not send its final result in time."), {}, {}},
        {"task-failed before task-started fails the start",
         [](test::PeerPlan& p) {
             p.afterOpening = {text(R"({"header":{"event":"task-failed","error_code":"InvalidParameter"}})")};
         },
         QStringLiteral("DashScope InvalidParameter: task-failed"), QStringLiteral("No active DashScope session."), {},
         {QStringLiteral("DashScope server error InvalidParameter: task-failed")}},
        {"task-failed with a numeric code",
         [](test::PeerPlan& p) {
             p.afterFirstAudio = {text(R"({"header":{"event":"task-failed","error_code":42,"error_message":"boom"}})")};
         },
         std::nullopt, QStringLiteral("DashScope unknown: boom"), {}, {QStringLiteral("DashScope server error unknown: boom")}},
        {"task-finished before task-started",
         [](test::PeerPlan& p) {
             p.afterOpening = {dashScopeEvent("task-finished")};
         },
         std::nullopt, std::nullopt, QString(), {}},
    };
    runEndings(cases, [this] { return test::dashScopePeer("sk-ds"); });
}

TEST_F(DashScopeTest, ARefusedUpgradeFailsTheRunTaskWithItsDetail) {
    store.setCredential(QStringLiteral("dashscopeAPIKey"), QStringLiteral("wrong"));
    ScriptedWebSocketPeer peer(test::dashScopePeer("sk-ds").script());
    auto backend = backendFor(peer);
    EXPECT_EQ(await(backend->start(std::nullopt)).error,
              QStringLiteral("DashScope protocol error: The server refused the WebSocket connection. (HTTP 401) "
                             "requestId=ds-req-7"));
    EXPECT_EQ(await(backend->finish()).error, QStringLiteral("No active DashScope session."));

    store.setCredential(QStringLiteral("dashscopeAPIKey"), QString());
    auto unset = backendFor(peer);
    EXPECT_EQ(await(unset->start(std::nullopt)).error,
              QStringLiteral("DashScope API key is not configured. Open Preferences > ASR Service."));
    QTest::qWait(50);
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(DashScopeTest, RunTaskWaitsForASlowUpgrade) {
    ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        std::this_thread::sleep_for(300ms);  // before the 101
        c.accept();
        if (!c.receive()) return;
        c.sendText(dashScopeEvent("task-started").data);
        while (auto m = c.receive())
            if (test::isDashScopeFinishTask(*m)) break;
        c.sendText(dashScopeResult("ok", true).data);
        c.sendText(dashScopeEvent("task-finished").data);
        c.waitForClientClose();
    });
    auto backend = backendFor(peer);
    ASSERT_TRUE(await(backend->start(std::nullopt)).ok());
    const auto out = await(backend->finish());
    ASSERT_TRUE(out.ok()) << out.error.value_or("timeout").toStdString();
    EXPECT_EQ(out.value->text, QStringLiteral("ok"));
    EXPECT_EQ(test::jsonOf(peer.received().first()).value("header").toObject().value("action"), QLatin1String("run-task"));
}

}  // namespace
}  // namespace tv
