/*
 * Drives HttpRequest against scripted servers on the loopback address and checks httpErrorSummary
 * on literal bodies. A request test scripts one reply per path, builds its options, mostly with
 * post(), and hands the request to run(), which turns the event loop until the callback has
 * delivered an HttpReply. The abort test calls start() itself, because it has to act while a
 * request is still under way. The checks keep two outcomes apart: an HTTP answer of whatever
 * status, and a failure kind for requests that got no complete, acceptable answer.
 */
#include "platform/net/HttpErrorBody.h"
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
    // Stays empty when the callback has not come in time, so callers assert the result before they
    // dereference it. The wait's own return value is dropped because this already tells the same.
    std::optional<HttpReply> out;
    request.start([&](const HttpReply& r) { out = r; });
    (void)QTest::qWaitFor([&] { return out.has_value(); }, 10000);
    return out;
}

// The path is appended to the base URL as text, so it may carry a query, as "/ok?x=1" does. The
// Authorization value set here is what the redirect test later looks for at the server.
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
    // Registered without a query although the request asks for "/ok?x=1": the reply is chosen by
    // path alone, while the recorded target must still hold the query.
    server.setReply(QStringLiteral("/ok"), created);
    server.setReply(QStringLiteral("/denied"), ScriptedHttpReply::json(401, R"({"error":"bad key"})"));
    server.setReply(QStringLiteral("/broken"), ScriptedHttpReply::json(503, "down"));

    HttpRequest ok(post(server, QStringLiteral("/ok?x=1")));
    const auto reply = run(ok);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isHttpResponse());
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    // The server sent "X-Trace"; asking in lower case checks that header lookup ignores case.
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
        // A 401 or 503 leaves the failure at None, so code that uses HttpRequest has to look at
        // the status as well to know whether it succeeded.
        EXPECT_EQ(r->failure, HttpReply::Failure::None) << path;
        EXPECT_EQ(r->status, status) << path;
        EXPECT_EQ(r->body, body) << path;
    }
}

TEST(HttpRequestTest, TransportFailuresAreToldApart) {
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/stall"), ScriptedHttpReply::stall());
    server.setReply(QStringLiteral("/drop"), ScriptedHttpReply::drop());
    // A 200 whose 1000-byte body breaks off early has to fail as Network; otherwise a truncated
    // body would pass for a complete, successful reply.
    ScriptedHttpReply cut = ScriptedHttpReply::json(200, QByteArray(1000, 'x'));
    cut.mode = ScriptedHttpReply::Mode::Cut;
    cut.cutAfter = 10;
    server.setReply(QStringLiteral("/cut"), cut);

    HttpRequestOptions stalled = post(server, QStringLiteral("/stall"));
    // Far below the 5 s checked afterwards and the 10 s that run() waits, so a quick TimedOut
    // result shows that the request's own idle bound ended it.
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
        // Port 0 makes the system pick a free port. The probe closes at the end of the block, so
        // the number is known but nothing listens there when the request connects.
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

TEST(HttpRequestTest, ACredentialFollowsRedirectsWithinItsOriginOnly) {
    LoopbackHttpServer server;
    LoopbackHttpServer elsewhere;  // another port: another origin
    // Status 307 keeps the method and the body on the redirected request, unlike 303, which turns
    // a POST into a GET.
    server.setReply(QStringLiteral("/moved"), ScriptedHttpReply::redirect(307, server.baseUrl() + "/here"));
    server.setReply(QStringLiteral("/here"), ScriptedHttpReply::json(200, R"({"ok":true})"));
    server.setReply(QStringLiteral("/away"), ScriptedHttpReply::redirect(307, elsewhere.baseUrl() + "/here"));
    elsewhere.setReply(QStringLiteral("/here"), ScriptedHttpReply::json(200, R"({"ok":true})"));

    HttpRequestOptions within = post(server, QStringLiteral("/moved"));
    // With this set, a redirect to the same origin is followed with the Authorization header still
    // attached, while one to another port ends the request.
    within.carriesCredential = true;
    HttpRequest followed(within);
    auto r = run(followed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // One request for "/moved" and one for "/here"; the last one is the redirected request whose
    // header matters.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().last().header("authorization"), "Bearer k");

    HttpRequestOptions away = post(server, QStringLiteral("/away"));
    away.carriesCredential = true;
    HttpRequest refused(away);
    r = run(refused);
    ASSERT_TRUE(r);
    // The refused redirect is reported as a Network failure whose message says why, not as a 307
    // answer.
    EXPECT_EQ(r->failure, HttpReply::Failure::Network);
    EXPECT_TRUE(r->errorMessage.contains(QStringLiteral("redirected"))) << qPrintable(r->errorMessage);
    // Gives a stray request time to reach the other server; checked at once, the empty list might
    // only mean that it had not arrived yet.
    QTest::qWait(100);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(HttpRequestTest, TheWholeRequestBoundEndsASteadyDrip) {
    // A byte every 100 ms never trips the idle time-out; only the whole-request bound ends it.
    LoopbackHttpServer server;
    // 600 bytes at 100 ms each would take about 60 s, far longer than run() waits, so a reply
    // within its 10 s means that a bound cut the drip off.
    server.setReply(QStringLiteral("/drip"), ScriptedHttpReply::drip(QByteArray(600, 'x'), 100));
    HttpRequestOptions o = post(server, QStringLiteral("/drip"));
    o.idleTimeoutMs = 1000;
    // Shorter than the idle bound, and the error message repeats it in seconds: 800 ms becomes
    // "0.8 seconds".
    o.timeoutMs = 800;
    HttpRequest request(o);
    const auto r = run(request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failure, HttpReply::Failure::TimedOut);
    EXPECT_EQ(r->errorMessage, QStringLiteral("The server did not answer within 0.8 seconds."));
    QTest::qWait(100);  // the aborted reply is deleted in a later turn, as the application's loop does
}

// The bound is inclusive: with maxBodyBytes at 1000, a body of 1000 bytes is read whole and one of
// 4000 bytes fails. An oversized body is dropped entirely instead of being handed over cut to the
// limit.
TEST(HttpRequestTest, ABodyOverTheBoundIsAFailureAndOneAtTheBoundIsRead) {
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/at"), ScriptedHttpReply::json(200, QByteArray(1000, 'a')));
    server.setReply(QStringLiteral("/sent"), ScriptedHttpReply::json(200, QByteArray(4000, 'b')));
    // Announced in the head, stopped before the body: the bound holds without reading it.
    ScriptedHttpReply announced = ScriptedHttpReply::json(200, QByteArray(4000, 'c'));
    announced.mode = ScriptedHttpReply::Mode::Cut;
    announced.cutAfter = 10;
    server.setReply(QStringLiteral("/announced"), announced);

    for (const char* path : {"/at", "/sent", "/announced"}) {
        SCOPED_TRACE(path);
        HttpRequestOptions o = post(server, QString::fromLatin1(path));
        o.maxBodyBytes = 1000;
        HttpRequest request(o);
        const auto r = run(request);
        ASSERT_TRUE(r);
        // Wrapped in a QByteArray to compare the text; two plain char pointers would compare by
        // address.
        if (QByteArray(path) == "/at") {
            EXPECT_TRUE(r->isHttpResponse());
            EXPECT_EQ(r->body.size(), 1000);
            continue;
        }
        EXPECT_EQ(r->failure, HttpReply::Failure::Network);
        EXPECT_TRUE(r->body.isEmpty());
        EXPECT_EQ(r->errorMessage, QStringLiteral("127.0.0.1 sent a reply larger than 1000 bytes; it was not read."));
    }
    QTest::qWait(100);
}

TEST(HttpRequestTest, AbortCompletesAsCancelledAndDestroyingDropsTheConnectionSilently) {
    LoopbackHttpServer server;
    server.setReply(QStringLiteral("/stall"), ScriptedHttpReply::stall());

    HttpRequest aborted(post(server, QStringLiteral("/stall")));
    std::optional<HttpReply> r;
    aborted.start([&](const HttpReply& reply) { r = reply; });
    // Waits until the server has seen the request, so that abort() hits one that is really in
    // flight.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 5000));
    aborted.abort();
    // No event loop turn lies between abort() and this check, so the callback has to run inside
    // abort() itself.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->failure, HttpReply::Failure::Cancelled);
    EXPECT_FALSE(aborted.isRunning());

    bool called = false;
    auto destroyed = std::make_unique<HttpRequest>(post(server, QStringLiteral("/stall")));
    destroyed->start([&](const HttpReply&) { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 5000));
    destroyed.reset();
    // The count covers both halves of the test: the aborted request is the first abandoned
    // connection, the destroyed one the second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.abandonedByClient() == 2; }, 5000));
    // Turns the loop a little longer so that a callback wrongly left queued would still show up.
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

TEST(HttpErrorSummaryTest, StatusLengthAndTheBodysOwnErrorFieldsOnly) {
    // The summary keeps 199 of these 5000 letters and adds an ellipsis, 200 characters in all.
    const QByteArray longMessage = R"({"error":{"message":")" + QByteArray(5000, 'a') + R"("}})";
    // The tail is the code, or the type when the code is null, followed by the message; an error
    // given as plain text stands alone. The newline and control character in the quota message
    // collapse into one space. Bodies without these fields add nothing, so input echoed under
    // "detail" stays out of the summary.
    const struct {
        const char* what;
        int status;
        QByteArray body;
        QString tail;  // after "HTTP <status> (<length> bytes)"
    } cases[] = {
        {"object with code", 404,
         R"({"error":{"message":"Model not found","type":"invalid_request_error","code":"model_not_found"}})",
         ": model_not_found: Model not found"},
        {"null code gives the type", 401, R"({"error":{"message":"bad key","type":"auth","code":null}})",
         ": auth: bad key"},
        {"error as text", 401, R"({"error":"Unauthorized"})", ": Unauthorized"},
        {"top-level numeric code, message on one line", 429, "{\"code\":40001,\"message\":\"quota\\n\\u0007exceeded\"}",
         ": 40001: quota exceeded"},
        {"a validation error echoing the input", 422,
         R"({"detail":[{"msg":"Field required","input":{"content":"my secret dictation"}}]})", ""},
        {"an HTML page", 502, "<html>" + QByteArray(200 * 1024, 'x') + "</html>", ""},
        {"empty", 500, "", ""},
        {"a message cut short", 400, longMessage, ": " + QString(199, u'a') + u'\u2026'},
    };
    // The length is that of the whole body, even where none of it is quoted: the HTML page counts
    // 6 + 204800 + 7 = 204813 bytes.
    for (const auto& c : cases)
        EXPECT_EQ(httpErrorSummary(c.status, c.body),
                  QStringLiteral("HTTP %1 (%2 bytes)").arg(c.status).arg(c.body.size()) + c.tail)
            << c.what;
}

}  // namespace
}  // namespace tv
