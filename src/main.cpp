#include "app/AppDelegate.h"
#include "app/SessionServices.h"
#include "app/TerminationSignals.h"
#include "base/BuildInfo.h"
#include "base/Logger.h"
#include "base/ProcessExit.h"
#include "config/PreferencesStore.h"
#include "platform/SessionKind.h"
#include "platform/dbus/CommandLine.h"
#include "platform/dbus/ShortcutsService.h"
#include "platform/secret/LibsecretCredentialStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPointer>

#include <cstdio>
#include <cstring>

namespace {

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", tv::BuildInfo::launchLogLine().toUtf8().constData());
            return 0;
        }
    }

    // Shortcut verbs talk to the running instance and never open a display.
    if (const auto verbExit = tv::CommandLine::run(argc, argv)) return *verbExit;

    // On Wayland the application stays an X11 client (through Xwayland), where its tray, HUD and
    // clipboard work as on X11. A platform the user chose wins.
    bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) platformChosen = platformChosen || std::strcmp(argv[i], "-platform") == 0;
    const bool forceXcb = !platformChosen && tv::SessionKind::current().wayland;
    if (forceXcb) qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    // Read once by the application object: programs we start keep the session's own choice.
    if (forceXcb) qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName(QStringLiteral("Talvaron"));
    QApplication::setOrganizationName(QStringLiteral("Talvaron"));
    QApplication::setDesktopFileName(QStringLiteral("com.talvaron.app"));
    QApplication::setQuitOnLastWindowClosed(false);

    tv::SingleInstance instance;
    if (!instance.acquired()) {
        std::printf("Talvaron is already running.\n");
        return 0;
    }

    tv::TerminationSignals terminationSignals;
    // Credentials live only in the desktop's Secret Service; without one, reads are empty and
    // writes fail loudly.
    tv::PreferencesStore::shared().setCredentialStore(std::make_shared<tv::LibsecretCredentialStore>());

    tv::SessionServices session;
    tv::AppDelegate delegate(session.bundle());
    delegate.applicationDidFinishLaunching();
    // After the tray item is up: the accessibility bus's subscriptions are for the first paste.
    session.startAccessibility();

    // The system shortcuts, which the verbs call: on the session bus, under the name held above.
    tv::ShortcutActionsOf<tv::AppDelegate> shortcutActions(delegate);
    const QPointer<tv::AppDelegate> alive(&delegate);
    tv::ShortcutsService shortcuts(
        [&shortcutActions, alive]() -> tv::ShortcutActions* { return alive ? &shortcutActions : nullptr; });
    QString shortcutsError;
    if (!shortcuts.registerOn(QDBusConnection::sessionBus(), &shortcutsError))
        tv::Logger::error(QStringLiteral("System shortcuts are unavailable: ") + shortcutsError);
    const int code = app.exec();
    // A paste under way still owes the user their clipboard back.
    delegate.drainPendingInsertions(1000);
    // A key typed just before quitting is still being written to the keyring.
    tv::PreferencesStore::shared().finishCredentialWrites(std::chrono::seconds(5));
    return code;
}

}  // namespace

// Everything of ours is saved and gone once run() returns.
int main(int argc, char** argv) { tv::exitWithoutLibraryTeardown(run(argc, argv)); }
