// The verbs as separate processes of the real executable, against the shortcuts object served
// here on a private bus.
#include "platform/dbus/ShortcutsService.h"

#include "config/PreferencesFixture.h"
#include "platform/dbus/FakeShortcutActions.h"
#include "support/PrivateBus.h"
#include "support/VerbProcess.h"
#include "support/TreePaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tv {
namespace {

using test::VerbRun;

// Runs the real executable against a service that lives in the test process. A test calls serve()
// if the application is to appear running, then verb(); what the verb caused is read from app, and
// what it should find is put into store or app beforehand.
class ShortcutVerbsTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        // Checked first because the connection below needs the address of a running daemon.
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        // Qt keeps connections in a process-wide table by name. The next test uses the same name,
        // so TearDown() has to disconnect it or that test would get this one's old bus.
        connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tv-shortcuts-test"));
        ASSERT_TRUE(connection.isConnected());
    }
    void TearDown() override {
        // The service goes first, while the connection it is registered on is still open.
        service.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tv-shortcuts-test"));
        PreferencesFixture::TearDown();
    }

    // The running application as far as the verbs can tell: the name and the object.
    void serve() {
        service = std::make_unique<ShortcutsService>([this]() -> ShortcutActions* { return &app; });
        QString error;
        // The object is registered before the name is claimed, so a caller that finds the name
        // also finds the object behind it.
        ASSERT_TRUE(service->registerOn(connection, &error)) << error.toStdString();
        ASSERT_TRUE(connection.registerService(ShortcutsBus::kServiceName));
    }

    VerbRun verb(const QStringList& args) {
        // The environment of the private bus is what leads the child process to this service and
        // not to the bus of the desktop session. The limit is 20 s.
        VerbRun r = test::runVerb(tv::test::buildTreePath(TALVARON_EXECUTABLE), args, bus.environment(), 20000);
        // Exit code -1 stands for a process that did not end. The failure is recorded here, and
        // the result is still returned for the caller's own checks.
        if (r.exitCode == -1) ADD_FAILURE() << "talvaron " << args.join(' ').toStdString() << " did not exit";
        return r;
    }

    test::PrivateBus bus;
    // Only a placeholder until SetUp() assigns the real connection, as QDBusConnection has no
    // default constructor.
    QDBusConnection connection{QString()};
    test::FakeShortcutActions app;
    // Declared after app, so it is destroyed before the object its callback points to.
    std::unique_ptr<ShortcutsService> service;
};

TEST_F(ShortcutVerbsTest, WithNoApplicationEveryVerbSaysItIsNotRunning) {
    // serve() is not called: the bus is up, but nobody owns the application's name on it.
    const QString notRunning = description(TalvaronIntentError::AppNotRunning) + "\n";
    for (const QStringList& args : {QStringList{"start-dictation"}, QStringList{"paste-snippet", "x"},
                                    QStringList{"last-transcript"}, QStringList{"snippets"}}) {
        const VerbRun r = verb(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.err, notRunning) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, "");
    }
    // Nothing was started in its place.
    EXPECT_FALSE(connection.interface()->isServiceRegistered(ShortcutsBus::kServiceName).value());
}

TEST_F(ShortcutVerbsTest, LastTranscriptPrintsTheTextOrFails) {
    // app.lastTranscript is still unset at this point, which is the case of no dictation yet.
    serve();
    VerbRun r = verb({"last-transcript"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, description(TalvaronIntentError::NoTranscript) + "\n");
    EXPECT_EQ(r.out, "");

    // The line break, the dash and the accented letters must come through the bus and the child's
    // output unchanged, with one newline added at the end.
    app.lastTranscript = QString::fromUtf8("Zwei Zeilen,\nnoch eine — ünïcode");
    r = verb({"last-transcript"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, *app.lastTranscript + "\n");
}

TEST_F(ShortcutVerbsTest, PasteSnippetPastesTheStoredBodyOnTheGuiThread) {
    serve();
    Snippet s = Snippet::make("Sig", "old body");
    store.setSnippets({s});
    s.body = "edited body";
    // Same id, new body: if the paste delivered "old body", the service would be working from a
    // stale copy.
    store.upsertSnippet(s);

    VerbRun r = verb({"paste-snippet", s.id.toString(QUuid::WithoutBraces)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(app.pasted.size(), 1);
    EXPECT_EQ(app.pasted[0].body, "edited body");
    EXPECT_TRUE(app.onGuiThread);

    // A well-formed id that is not stored and a text that is no id at all get the same answer, so
    // a caller need not tell them apart.
    for (const QString& id : {QUuid::createUuid().toString(), QStringLiteral("not-a-uuid")}) {
        r = verb({"paste-snippet", id});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, description(TalvaronIntentError::SnippetMissing) + "\n");
    }
    // Still the one paste from above: neither refused id reached the application.
    EXPECT_EQ(app.pasted.size(), 1);
}

TEST_F(ShortcutVerbsTest, StartDictationTwiceAndSnippetList) {
    serve();
    // Each call is a process of its own. Both succeed and both are passed on, so a start is not
    // swallowed because one came before.
    EXPECT_EQ(verb({"start-dictation"}).exitCode, 0);
    EXPECT_EQ(verb({"start-dictation"}).exitCode, 0);
    EXPECT_EQ(app.starts, 2);
    EXPECT_TRUE(app.onGuiThread);

    const Snippet a = Snippet::make("", "line one\nline two");
    const Snippet b = Snippet::make("Empty", "");
    store.setSnippets({a, b});
    const VerbRun r = verb({"snippets"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One line per snippet with id, title and subtitle separated by tabs. The line break in the
    // first body becomes a space, which keeps the snippet on one line; the empty body leaves its
    // last field empty but keeps the tab before it.
    EXPECT_EQ(r.out, a.id.toString(QUuid::WithoutBraces).toUpper() + "\t(untitled)\tline one line two\n" +
                         b.id.toString(QUuid::WithoutBraces).toUpper() + "\tEmpty\t\n");
}

TEST_F(ShortcutVerbsTest, ToggleDictationNamesTheStyleItPresses) {
    serve();
    CustomPreset custom;
    custom.id = QUuid::createUuid();
    custom.name = "Mine";
    store.setCustomPresets({custom});
    const QString uuid = custom.id.toString(QUuid::WithoutBraces);
    struct Case {
        QStringList args;
        std::optional<PresetIdentity> pressed;  // none: refused as no such style
    };
    // Without an argument the minimal style is pressed. A built-in style goes by its lower-case
    // name, so "edit" works and "Edit" is refused. A custom style is accepted by its bare id or
    // with "custom_" in front, but only if it is stored: the fresh id in the last case is well
    // formed and still refused.
    for (const Case& c : {
             Case{{"toggle-dictation"}, PresetIdentity::builtIn(PolishPreset::Minimal)},
             Case{{"toggle-dictation", "edit"}, PresetIdentity::builtIn(PolishPreset::Edit)},
             Case{{"toggle-dictation", uuid}, PresetIdentity::custom(custom.id)},
             Case{{"toggle-dictation", "custom_" + uuid}, PresetIdentity::custom(custom.id)},
             Case{{"toggle-dictation", "Edit"}, std::nullopt},
             Case{{"toggle-dictation", QUuid::createUuid().toString()}, std::nullopt},
         }) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // app is shared by the cases and its list only grows, so it is emptied before each run.
        app.toggles.clear();
        const VerbRun r = verb(c.args);
        if (c.pressed) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(app.toggles, QList<PresetIdentity>{*c.pressed});
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, description(TalvaronIntentError::StyleMissing) + "\n");
            EXPECT_TRUE(app.toggles.isEmpty());
        }
    }
    EXPECT_TRUE(app.onGuiThread);
    // A wrong number of arguments gives 2, unlike the 1 of a request that was understood but
    // refused.
    EXPECT_EQ(verb({"toggle-dictation", "minimal", "extra"}).exitCode, 2);
}

TEST_F(ShortcutVerbsTest, ACallerOfAnotherUserIsRefused) {
    serve();
    QString seenSender;
    // Replaces the lookup of the caller's user, since the child process really runs under the same
    // user as the test.
    service->setCallerUidLookup([&](const QDBusConnection& bus, const QString& sender) -> std::optional<uint> {
        seenSender = sender;
        // The real answer of the bus, then pretend it named another user.
        const auto uid = ShortcutsService::busCallerUid(bus, sender);
        // One more than the real uid, say 1001 for 1000, is certain to differ from the user of
        // this process. If the bus gives no answer, that is passed on as it is.
        return uid ? std::optional<uint>(*uid + 1) : std::nullopt;
    });
    // Set so that there is something to give away: a missing check would print this text.
    app.lastTranscript = "secret text";
    for (const QStringList& args : {QStringList{"last-transcript"}, QStringList{"start-dictation"}}) {
        const VerbRun r = verb(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.contains("Only the user running Talvaron")) << r.err.toStdString();
    }
    EXPECT_EQ(app.starts, 0);
    // Unique names, which the bus daemon hands out itself, begin with a colon. The lookup is thus
    // asked about the calling connection and not about a name the caller chose.
    EXPECT_TRUE(seenSender.startsWith(':')) << seenSender.toStdString();

    service->setCallerUidLookup([](const QDBusConnection&, const QString&) { return std::optional<uint>(); });
    EXPECT_EQ(verb({"start-dictation"}).exitCode, 1);  // a caller the bus cannot name is refused too
    EXPECT_EQ(app.starts, 0);
}

// Runs without serve(). The exit code 2 for a bad command line, instead of the 1 for an absent
// application, shows that the arguments are judged first.
TEST_F(ShortcutVerbsTest, HelpListsTheVerbsAndAnUnknownCommandFails) {
    const VerbRun help = verb({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* line : {"start-dictation", "toggle-dictation [<style>]", "paste-snippet <id>", "last-transcript", "Start Dictation",
                             "Paste Snippet", "Last Transcript"}) {
        EXPECT_TRUE(help.out.contains(QLatin1String(line))) << line;
    }
    const VerbRun bogus = verb({"frobnicate"});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_TRUE(bogus.err.contains("unknown command")) << bogus.err.toStdString();
    // The id is missing altogether, which is a usage error, whereas an id that matches no snippet
    // gives 1.
    EXPECT_EQ(verb({"paste-snippet"}).exitCode, 2);
}

}  // namespace
}  // namespace tv
