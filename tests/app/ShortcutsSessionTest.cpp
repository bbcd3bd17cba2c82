// The real program and the verbs as separate processes: the verbs reach the running Talvaron
// over its bus name and act through the same operations as the menu.
#include "config/PreferencesStore.h"
#include "platform/dbus/SystemShortcuts.h"
#include "support/OutputLines.h"
#include "support/PrivateBus.h"
#include "support/VerbProcess.h"
#include "support/SessionGuard.h"
#include "support/TreePaths.h"
#include "support/X11Focus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::VerbRun;

// The application, the verbs and the paste target are all started with the same env, which is how
// they meet on the private bus. The bus is declared before the processes, so it is destroyed after
// them.
class ShortcutsSessionTest : public testing::Test {
protected:
    void SetUp() override {
        TV_REQUIRE_SESSION();
        // The paste test opens an X display and moves the focus on it, which other platforms do
        // not offer.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the X display";
        ASSERT_TRUE(bus.isRunning());
        // A bus of the test's own for the application's name; the session's accessibility bus
        // handed over directly, so that pasting works as in the session.
        env = bus.environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HF_ENDPOINT", "http://127.0.0.1:9");  // no model download leaves the machine
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
        // An error reply leaves the variable out, and the children start without it.
        if (reply.type() == QDBusMessage::ReplyMessage) env.insert("AT_SPI_BUS_ADDRESS", reply.arguments().value(0).toString());

        // Stored before the application starts, so that it comes up with onboarding done, without
        // sounds and with exactly one snippet.
        PreferencesStore& store = PreferencesStore::shared();
        store.setOnboardingCompleted(true);
        store.setPlaySoundOnStart(false);
        store.setPlaySoundOnStop(false);
        snippet = Snippet::make("Greeting", "Kind regards");
        store.setSnippets({snippet});
    }
    void TearDown() override {
        // Also covers a test that stopped at a failed assertion: each process still running gets 5
        // s to end by itself before it is killed.
        for (QProcess* p : {&app, &target}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(1000);
        }
    }

    void startApp() {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(tv::test::buildTreePath(TALVARON_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), "probe");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Owning the name is not enough, the application must also answer a verb. The
                // order matters: no verb process is spawned until the name is registered.
                return probe.interface()->isServiceRegistered(ShortcutsBus::kServiceName).value() &&
                       verb({"snippets"}).exitCode == 0;
            },
            15000))
            << app.readAll().constData();
    }

    // The verbs are the same executable as the application, told apart by their arguments.
    VerbRun verb(const QStringList& args) { return test::runVerb(tv::test::buildTreePath(TALVARON_EXECUTABLE), args, env); }

    test::PrivateBus bus;
    QProcessEnvironment env;
    QProcess app;
    QProcess target;
    Snippet snippet;
};

TEST_F(ShortcutsSessionTest, VerbsActOnTheRunningApplication) {
    EXPECT_EQ(verb({"last-transcript"}).exitCode, 1) << "nothing runs yet";
    startApp();

    const VerbRun none = verb({"last-transcript"});
    EXPECT_EQ(none.exitCode, 1);
    // The exit code is 1 with or without a running application, so the error text is what shows
    // that the request got through.
    EXPECT_EQ(none.err, description(TalvaronIntentError::NoTranscript) + "\n");
    EXPECT_EQ(none.out, "");

    const VerbRun list = verb({"snippets"});
    // One line per snippet, separated by tabs: the id in upper case without braces, the name, the
    // body.
    EXPECT_EQ(list.out, snippet.id.toString(QUuid::WithoutBraces).toUpper() + "\tGreeting\tKind regards\n");

    // Paste into a focused line edit of another program; the body is read afresh.
    target.setProcessEnvironment(env);
    target.start(tv::test::buildTreePath(TALVARON_PASTE_TARGET), {});
    QStringList lines;
    // Only whole lines are taken; a partial one stays buffered until the rest arrives.
    QObject::connect(&target, &QProcess::readyRead, [&] {
        while (target.canReadLine()) lines.append(QString::fromUtf8(target.readLine()).trimmed());
    });
    // The rest of the "ready " line is the target's window id as a number.
    const auto window = test::takeLine(lines, "ready ", test::kProcessStartMs);
    ASSERT_TRUE(window);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const bool focused = test::focusWhenViewable(display, window->toULong());
    // Closed before the assertion, which would otherwise return with the display still open.
    XCloseDisplay(display);
    ASSERT_TRUE(focused) << "the target's window did not take the focus";

    snippet.body = "Kind regards, edited";
    // The application is already running at this point, so a body it had kept from its start would
    // paste the old text.
    PreferencesStore::shared().upsertSnippet(snippet);
    // The id goes in with braces and in lower case here, unlike the form the list prints.
    EXPECT_EQ(verb({"paste-snippet", snippet.id.toString()}).exitCode, 0);
    std::optional<QString> pasted;
    (void)QTest::qWaitFor(
        [&] {
            // The target reports its text as "text " followed by base64, which mid(5) cuts free.
            // Later lines overwrite earlier ones, so the latest state counts. The wait's own
            // result is dropped because the comparison after it also shows what was pasted
            // instead.
            for (const QString& l : lines)
                if (l.startsWith("text ")) pasted = QString::fromUtf8(QByteArray::fromBase64(l.mid(5).toLatin1()));
            return pasted == "Kind regards, edited";
        },
        5000);
    EXPECT_EQ(pasted, "Kind regards, edited");

    // A freshly made id matches no stored snippet.
    const VerbRun unknown = verb({"paste-snippet", QUuid::createUuid().toString()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, description(TalvaronIntentError::SnippetMissing) + "\n");

    // A second start while the first runs changes nothing and still succeeds.
    EXPECT_EQ(verb({"start-dictation"}).exitCode, 0);
    EXPECT_EQ(verb({"start-dictation"}).exitCode, 0);
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    // The process must be gone before the next verb, which expects to find nobody on the bus.
    ASSERT_TRUE(app.waitForFinished(10000));
    const VerbRun gone = verb({"last-transcript"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, description(TalvaronIntentError::AppNotRunning) + "\n");
}

}  // namespace
}  // namespace tv
