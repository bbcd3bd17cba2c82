/*
 * Runs the key synthesizer over a D-Bus daemon of the test's own and checks the keys a scripted
 * fake portal recorded. A test scripts the portal's answers, posts strokes through the
 * synthesizer, then compares the recorded keycodes, sessions and Start calls with what it expects.
 * The portal and the synthesizer meet only on that bus, so the portal has to be registered before
 * the first stroke. Results that arrive after a call has returned are polled for with an upper
 * bound, not read at once.
 */
#include "platform/wayland/RemoteDesktopKeySynthesizer.h"

#include "support/PrivateBus.h"
#include "support/RemoteDesktopFakePortal.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

namespace tv::wayland {
namespace {

using Key = test::RemoteDesktopFakePortal::Key;
using Script = test::RemoteDesktopFakePortal::Script;
using Events = QList<std::pair<int, bool>>;
// Evdev codes: the portal takes the keys, not the keysyms.
constexpr int kCtrl = 29, kShift = 42, kA = 30, kC = 46, kV = 47, kBackSpace = 14;

// The bus belongs to the fixture, so a session opened in one test cannot be seen by the next.
class RemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon did not start";
        client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("rd-client"));
        ASSERT_TRUE(client.isConnected());
    }
    // Runs after a skipped SetUp too. The name has to be given up: connectToBus hands back an
    // existing connection of that name, which would still point at the previous test's daemon.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("rd-client")); }

    // The caller keeps the returned portal alive for as long as it should answer. The check is an
    // EXPECT because an ASSERT cannot return from a function that yields a value.
    std::unique_ptr<test::RemoteDesktopFakePortal> portal(Script script) {
        auto fake = std::make_unique<test::RemoteDesktopFakePortal>(bus.address(), script);
        EXPECT_TRUE(fake->isRegistered());
        return fake;
    }

    // Bounds short enough for tests that run into them: the 400 ms wait for a session ends before
    // the 800 ms request and start bounds, and all of them lie well inside the 2000 to 5000 ms the
    // tests allow.
    static RemoteDesktopKeySynthesizer::Options quick() {
        RemoteDesktopKeySynthesizer::Options o;
        o.sessionWaitMs = 400;
        o.requestTimeoutMs = 800;
        o.startTimeoutMs = 800;
        return o;
    }

    test::PrivateBus bus;
    // QDBusConnection has no default constructor, so this holds an unconnected one until SetUp
    // assigns the real connection.
    QDBusConnection client{QString()};
};

TEST_F(RemoteDesktopTest, OneSessionCarriesEveryStrokeInOrderAndLosesNoFirstKey) {
    const auto fake = portal({});
    RemoteDesktopKeySynthesizer keys(client);
    EXPECT_TRUE(RemoteDesktopKeySynthesizer::available(client));

    const struct {
        KeyStroke stroke;
        Events events;
    } cases[] = {
        {KeyStroke::Paste, {{kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}}},
        {KeyStroke::TerminalPaste,
         {{kCtrl, true}, {kShift, true}, {kV, true}, {kV, false}, {kShift, false}, {kCtrl, false}}},
        {KeyStroke::SelectAll, {{kCtrl, true}, {kA, true}, {kA, false}, {kCtrl, false}}},
        {KeyStroke::Copy, {{kCtrl, true}, {kC, true}, {kC, false}, {kCtrl, false}}},
        {KeyStroke::Backspace, {{kBackSpace, true}, {kBackSpace, false}}},
    };
    // The portal drops a session's first event: the lone Shift sent after Start is the one lost.
    Events expected{{kShift, false}};
    // The strokes add 4, 6, 4, 4 and 2 events to the one Shift release, so 21 events are expected
    // in all. They share one synthesizer, hence one session.
    for (const auto& c : cases) {
        EXPECT_TRUE(keys.post(c.stroke)) << keys.failureReason().toStdString();
        expected += c.events;
    }
    // An ASSERT, since first() below needs a list that is not empty.
    ASSERT_EQ(fake->sessionsCreated().size(), 1);
    const QString session = fake->sessionsCreated().first();
    Events got;
    for (const Key& k : fake->keys()) {
        EXPECT_EQ(k.session, session);
        got.append({k.keycode, k.pressed});
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fake->startCalls(), 1);
    EXPECT_TRUE(keys.failureReason().isEmpty());
}

// On another layout the letter sits on another key (Dvorak's "v" is on QWERTY's "."); a keysym the
// keymap does not name falls back to the US position.
TEST_F(RemoteDesktopTest, KeysComeFromTheSessionsKeymap) {
    const auto fake = portal({});
    RemoteDesktopKeySynthesizer::Options options;
    // Answers 52 for "v" and 0 for the rest, so the expected list mixes the two sources: 52 from
    // this function, 29 and 42 from the fallback for Ctrl and Shift.
    options.keycodeOf = [](quint32 keysym) { return keysym == 'v' ? 52 : 0; };
    RemoteDesktopKeySynthesizer keys(client, options);
    ASSERT_TRUE(keys.post(KeyStroke::Paste)) << keys.failureReason().toStdString();
    Events got;
    for (const Key& k : fake->keys()) got.append({k.keycode, k.pressed});
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(got, (Events{{kShift, false}, {kCtrl, true}, {52, true}, {52, false}, {kCtrl, false}}));
}

// A dictation's start opens the session, so that the user's answer can be in before the text.
TEST_F(RemoteDesktopTest, PrepareOpensTheSessionAheadOfTheFirstStroke) {
    const auto fake = portal({});
    RemoteDesktopKeySynthesizer keys(client, quick());
    keys.prepare();
    // No stroke has been posted yet, so a recorded key can only be the Shift release that follows
    // Start: the session is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake->keys().isEmpty(); }, 3000)) << "no session was opened";
    // A second prepare on an open session must change nothing, which the counts of one below
    // confirm.
    keys.prepare();
    EXPECT_TRUE(keys.post(KeyStroke::Backspace)) << keys.failureReason().toStdString();
    EXPECT_EQ(fake->sessionsCreated().size(), 1);
    EXPECT_EQ(fake->startCalls(), 1);
}

TEST_F(RemoteDesktopTest, RefusalIsKeptForTheRunWithTheWayToAllow) {
    // Response code 1 is the portal's answer for a request the user cancelled.
    const auto fake = portal({.startCode = 1});
    RemoteDesktopKeySynthesizer keys(client, quick());
    // The second round has to fail with the same reason while the count of Start calls stays at
    // one: the user is not asked again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(keys.post(KeyStroke::Paste));
        EXPECT_EQ(keys.failureReason(), RemoteDesktopKeySynthesizer::kNotAllowed);
    }
    EXPECT_EQ(fake->startCalls(), 1);
    EXPECT_TRUE(fake->keys().isEmpty());
    EXPECT_TRUE(keys.failureReason().contains("allow remote interaction"));
}

TEST_F(RemoteDesktopTest, SessionEndedByTheDesktopIsNotReopened) {
    const auto fake = portal({});
    RemoteDesktopKeySynthesizer keys(client, quick());
    ASSERT_TRUE(keys.post(KeyStroke::Paste));
    // Strokes posted before the signal is handled may still succeed, so the test posts until one
    // fails. The single session counted at the end rules out a silent reopening.
    fake->closeNewestSession();
    // The Closed signal reaches the synthesizer's thread a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !keys.post(KeyStroke::Paste); }, 3000));
    EXPECT_EQ(keys.failureReason(), RemoteDesktopKeySynthesizer::kNotAllowed);
    EXPECT_EQ(fake->sessionsCreated().size(), 1);
}

TEST_F(RemoteDesktopTest, PortalThatDoesNotAnswerFailsWithinTheBoundAndIsAskedAgainLater) {
    const struct {
        const char* name;
        Script script;
        bool hadSession;  // the portal named a session, which is closed again
    } cases[] = {
        {"CreateSession unanswered", {.answerCreate = false}, false},
        {"Start unanswered (a dialog nobody answers)", {.answerStart = false}, true},
    };
    // A fresh portal and synthesizer for each row keep the session counts apart. The portal is
    // declared first and so outlives the synthesizer that talks to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fake = portal(c.script);
        RemoteDesktopKeySynthesizer keys(client, quick());
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(keys.post(KeyStroke::Paste));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(keys.failureReason().contains("answer its question")) << keys.failureReason().toStdString();
        // Past the request's own bound the session is given up (a dialog goes with it) and the
        // next stroke asks anew.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !keys.post(KeyStroke::Paste) && fake->sessionsCreated().size() == 2; }, 5000));
        // Two sessions were asked for by now, but only the first has run out its bound. With
        // CreateSession unanswered the synthesizer never learned a session to close.
        EXPECT_EQ(fake->sessionsClosed().size(), c.hadSession ? 1 : 0);
        EXPECT_TRUE(fake->keys().isEmpty());
    }
}

// A Ctrl left down would turn the user's next keys into shortcuts.
TEST_F(RemoteDesktopTest, StrokeThatFailsPartWayLetsGoOfEveryKeyItPressed) {
    const struct {
        const char* name;
        Script script;
        Events expected;
    } cases[] = {
        // Counted after the session's dropped Shift press: its release is 0, Ctrl 1, V 2.
        {"the V's press refused", {.failKeyAt = 2}, {{kShift, false}, {kCtrl, true}, {kV, false}, {kCtrl, false}}},
        {"the V's press never answered", {.failKeyAt = 2, .failSilently = true},
         {{kShift, false}, {kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}}},
        {"the Ctrl's release refused", {.failKeyAt = 4},
         {{kShift, false}, {kCtrl, true}, {kV, true}, {kV, false}, {kCtrl, false}}},
    };
    // A refused key is missing from the portal's list, an unanswered one is in it. So the first
    // row has no V press yet still a V release, and in the last row the refused Ctrl release is
    // followed by another that gets through.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fake = portal(c.script);
        RemoteDesktopKeySynthesizer keys(client, quick());
        EXPECT_FALSE(keys.post(KeyStroke::Paste));
        EXPECT_TRUE(keys.failureReason().contains("could not type")) << keys.failureReason().toStdString();
        const auto got = [&] {
            Events events;
            for (const Key& k : fake->keys()) events.append({k.keycode, k.pressed});
            return events;
        };
        // The releases may reach the portal after post has returned, so the list is read anew
        // until it matches.
        EXPECT_TRUE(QTest::qWaitFor([&] { return got() == c.expected; }, 5000)) << got().size() << " events";
    }
}

// No fake portal is created here, so nothing on the bus answers for it, and the failure must come
// from that, not from a bound running out.
TEST_F(RemoteDesktopTest, NoPortalOnTheBusFailsAtOnceWithTheCause) {
    RemoteDesktopKeySynthesizer keys(client, quick());
    EXPECT_FALSE(RemoteDesktopKeySynthesizer::available(client));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(keys.post(KeyStroke::Paste));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(keys.failureReason().contains("refused CreateSession")) << keys.failureReason().toStdString();
}

}  // namespace
}  // namespace tv::wayland
