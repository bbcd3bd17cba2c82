// The Request/Response pattern against a portal served here on a private bus, on a connection of
// its own (so it has its own unique name and owns org.freedesktop.portal.Desktop).
#include "platform/wayland/PortalRequest.h"

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

using namespace std::chrono_literals;

const QString kFakeInterface = QStringLiteral("org.freedesktop.portal.Fake");

// Method Ask(s behaviour, a{sv} options) answers as `behaviour` says:
// "early": the Response (0, {answer: 42}) goes out before the call's reply;
// "late": reply, then Response 1 after 150 ms; "silent": reply only;
// "refuse": an error reply; "moved": the reply names another Request path, answered there.
// Close calls on request paths are recorded.
class FakeRequestPortal : public QDBusVirtualObject {
public:
    explicit FakeRequestPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() == Portal::kRequestInterface && message.member() == QLatin1String("Close")) {
            closed.append(message.path());
            bus_.send(message.createReply());
            return true;
        }
        if (message.interface() != kFakeInterface || message.member() != QLatin1String("Ask")) return false;
        const QString behaviour = message.arguments().value(0).toString();
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        tokens.append(token);
        const QString path = requestPath(message.service(), token);
        if (behaviour == QLatin1String("refuse")) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                                               QStringLiteral("Bad options")));
            return true;
        }
        if (behaviour == QLatin1String("early")) respond(path, 0, {{QStringLiteral("answer"), 42}});
        const QString handle =
            behaviour == QLatin1String("moved") ? Portal::kObjectPath + QStringLiteral("/request/legacy/1") : path;
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (behaviour == QLatin1String("late")) QTimer::singleShot(150, [this, path] { respond(path, 1, {}); });
        if (behaviour == QLatin1String("moved")) {
            // A stray answer on the computed path must not be taken for ours.
            QTimer::singleShot(20, [this, path] { respond(path, 2, {}); });
            QTimer::singleShot(60, [this, handle] { respond(handle, 0, {{QStringLiteral("answer"), 7}}); });
        }
        return true;
    }

    void respond(const QString& path, uint code, const QVariantMap& results) {
        QDBusMessage signal = QDBusMessage::createSignal(path, Portal::kRequestInterface, QStringLiteral("Response"));
        signal << code << results;
        bus_.send(signal);
    }

    QStringList tokens;
    QStringList closed;

private:
    QDBusConnection bus_;
};

class PortalRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        portalBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tv-fake-portal"));
        client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tv-portal-client"));
        ASSERT_TRUE(portalBus.isConnected() && client.isConnected());
        portal = std::make_unique<FakeRequestPortal>(portalBus);
        ASSERT_TRUE(portalBus.registerVirtualObject(Portal::kObjectPath, portal.get(), QDBusConnection::SubPath));
        ASSERT_TRUE(portalBus.registerService(Portal::kService));
    }
    void TearDown() override {
        portalBus.unregisterObject(Portal::kObjectPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("tv-portal-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tv-fake-portal"));
    }

    // Runs one Ask and waits (bounded) for its outcome.
    std::optional<PortalResponse> ask(const QString& behaviour, std::chrono::milliseconds timeout = 3s,
                                      QString* path = nullptr) {
        std::optional<PortalResponse> got;
        int calls = 0;
        PortalRequest* request = PortalRequest::start(
            client, {kFakeInterface, QStringLiteral("Ask"), {behaviour}, {{QStringLiteral("extra"), true}}, timeout},
            [&](const PortalResponse& r) {
                ++calls;
                got = r;
            });
        if (path) *path = request->path();
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000)) return std::nullopt;
        QTest::qWait(100);  // a second callback, or a late answer, would show here
        EXPECT_EQ(calls, 1);
        return got;
    }

    test::PrivateBus bus;
    QDBusConnection portalBus{QString()};
    QDBusConnection client{QString()};
    std::unique_ptr<FakeRequestPortal> portal;
};

TEST(PortalPaths, SenderAndTokenMakeTheRequestAndSessionPaths) {
    EXPECT_EQ(senderPathElement(":1.42"), "1_42");
    EXPECT_EQ(requestPath(":1.42", "tok_1"), "/org/freedesktop/portal/desktop/request/1_42/tok_1");
    EXPECT_EQ(sessionTokenPath(":1.7", "talvaron"), "/org/freedesktop/portal/desktop/session/1_7/talvaron");
    const QString a = newHandleToken(), b = newHandleToken();
    EXPECT_NE(a, b);
    for (const QString& t : {a, b}) {
        for (QChar c : t) EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('_')) << t.toStdString();
    }
}

TEST_F(PortalRequestTest, AnswerBeforeTheCallsReplyIsDelivered) {
    QString path;
    const auto r = ask(QStringLiteral("early"), 3s, &path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, PortalResponse::Outcome::Success);
    EXPECT_EQ(r->results.value(QStringLiteral("answer")).toInt(), 42);
    ASSERT_EQ(portal->tokens.size(), 1);
    EXPECT_EQ(path, requestPath(client.baseService(), portal->tokens.constFirst()));
}

TEST_F(PortalRequestTest, OutcomeFollowsTheResponseOrTheFailure) {
    struct Case {
        const char* behaviour;
        PortalResponse::Outcome outcome;
        int answer;
    };
    for (const Case& c : {Case{"late", PortalResponse::Outcome::Cancelled, 0},
                          Case{"moved", PortalResponse::Outcome::Success, 7},
                          Case{"refuse", PortalResponse::Outcome::CallFailed, 0}}) {
        SCOPED_TRACE(c.behaviour);
        const auto r = ask(QString::fromLatin1(c.behaviour));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, c.outcome);
        EXPECT_EQ(r->results.value(QStringLiteral("answer")).toInt(), c.answer);
        if (c.outcome == PortalResponse::Outcome::CallFailed) {
            EXPECT_TRUE(r->error.contains("Bad options"));
        }
    }
}

TEST_F(PortalRequestTest, SilentPortalTimesOutWithinTheBoundAndTheRequestIsClosed) {
    QElapsedTimer clock;
    clock.start();
    QString path;
    const auto r = ask(QStringLiteral("silent"), 400ms, &path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, PortalResponse::Outcome::TimedOut);
    EXPECT_TRUE(r->error.endsWith('.')) << r->error.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal->closed == QStringList{path}; }, 5000));
}

TEST_F(PortalRequestTest, CancelledOrDestroyedRequestNeverCallsBack) {
    bool called = false;
    auto* request = PortalRequest::start(client, {kFakeInterface, QStringLiteral("Ask"), {QStringLiteral("late")}, {}},
                                         [&](const PortalResponse&) { called = true; });
    const QString path = request->path();
    request->cancel();
    {
        QObject owner;
        PortalRequest::start(client, {kFakeInterface, QStringLiteral("Ask"), {QStringLiteral("late")}, {}},
                             [&](const PortalResponse&) { called = true; }, &owner);
    }
    QTest::qWait(400);
    EXPECT_FALSE(called);
    EXPECT_TRUE(portal->closed.contains(path));
}

}  // namespace
}  // namespace tv::wayland
