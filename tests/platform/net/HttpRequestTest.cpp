#include "platform/net/HttpRequest.h"
#include "support/LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tv {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedHttpReply;

// Runs the request and turns the event loop until it completes (or 10 s pass).
std::optional<HttpReply> run(HttpRequest& request) {
    std::optional<HttpReply> out;
    request.start([&](const HttpReply& r) { out = r; });
    (void)QTest::qWaitFor([&] { return out.has_value(); }, 10000);
    return out;
}

HttpRequestOptions post(const LoopbackHttpServer& server, const QString& path) {
    HttpRequestOptions o;
    o.method = "POST";
    o.url = QUrl(server.baseUrl() + path);
    o.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    o.body = R"({"a":1})";
    return o;
}

TEST(HttpRequestTest, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
    LoopbackHttpServer server;
    ScriptedHttpReply created = ScriptedHttpReply::json(201, R"({"ok":true})");
    created.headers = {{"X-Trace", "t1"}};
    server.setReply(QStringLiteral("/ok"), created);
    server.setReply(QStringLiteral("/denied"), ScriptedHttpReply::json(401, R"({"error":"bad key"})"));
    server.setReply(QStringLiteral("/broken"), ScriptedHttpReply::json(503, "down"));

    HttpRequest ok(post(server, QStringLiteral("/ok?x=1")));
    const auto reply = run(ok);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isHttpResponse());
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    EXPECT_EQ(reply->header("x-trace"), "t1");
    ASSERT_EQ(server.requests().size(), 1);
    const auto& seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, QStringLiteral("/ok?x=1"));
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");

    // Error statuses are answers with their bodies, not transport failures.
    for (const auto& [path, status, body] : {std::tuple{"/denied", 401, QByteArray(R"({"error":"bad key"})")},
                                             std::tuple{"/broken", 503, QByteArray("down")}}) {
        HttpRequest request(post(server, QString::fromLatin1(path)));
        const auto r = run(request);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->failure, HttpReply::Failure::None) << path;
        EXPECT_EQ(r->status, status) << path;
        EXPECT_EQ(r->body, body) << path;
    }
}

TEST(HttpRequestTest, TransportFailuresAreToldApart) {
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/stall"), ScriptedHttpReply::stall());
    server.setReply(QStringLiteral("/drop"), ScriptedHttpReply::drop());
    ScriptedHttpReply cut = ScriptedHttpReply::json(200, QByteArray(1000, 'x'));
    cut.mode = ScriptedHttpReply::Mode::Cut;
    cut.cutAfter = 10;
    server.setReply(QStringLiteral("/cut"), cut);

    HttpRequestOptions stalled = post(server, QStringLiteral("/stall"));
    stalled.idleTimeoutMs = 300;
    HttpRequest stall(stalled);
    QElapsedTimer clock;
    clock.start();
    auto r = run(stall);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failure, HttpReply::Failure::TimedOut);
    EXPECT_FALSE(r->isHttpResponse());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(r->errorMessage.isEmpty());

    for (const char* path : {"/drop", "/cut"}) {
        HttpRequest request(post(server, QString::fromLatin1(path)));
        r = run(request);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->failure, HttpReply::Failure::Network) << path;
        EXPECT_FALSE(r->isHttpResponse()) << path;
    }

    // Nobody listening on the port.
    quint16 port;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    HttpRequestOptions refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    HttpRequest nobody(refused);
    r = run(nobody);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failure, HttpReply::Failure::Network);
    EXPECT_FALSE(r->errorMessage.contains(QStringLiteral("Bearer")));
}

TEST(HttpRequestTest, AbortCompletesAsCancelledAndDestroyingDropsTheConnectionSilently) {
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/stall"), ScriptedHttpReply::stall());

    HttpRequest aborted(post(server, QStringLiteral("/stall")));
    std::optional<HttpReply> r;
    aborted.start([&](const HttpReply& reply) { r = reply; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 5000));
    aborted.abort();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failure, HttpReply::Failure::Cancelled);
    EXPECT_FALSE(aborted.isRunning());

    bool called = false;
    auto destroyed = std::make_unique<HttpRequest>(post(server, QStringLiteral("/stall")));
    destroyed->start([&](const HttpReply&) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 5000));
    destroyed.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.abandonedByClient() == 2; }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tv
