#include "app/TerminationSignals.h"
#include "base/BuildInfo.h"
#include "base/Logger.h"
#include "config/PreferencesStore.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/dbus/CommandLine.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "platform/x11/X11Workspace.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", tv::BuildInfo::launchLogLine().toUtf8().constData());
            return 0;
        }
    }

    // Shortcut verbs talk to the running instance and never open a display.
    if (const auto verbExit = tv::CommandLine::run(argc, argv)) return *verbExit;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvaron"));
    QApplication::setOrganizationName(QStringLiteral("Talvaron"));
    QApplication::setQuitOnLastWindowClosed(false);

    tv::TerminationSignals terminationSignals;
    // Credentials live only in the desktop's Secret Service; without one, reads are empty and
    // writes fail loudly.
    tv::PreferencesStore::shared().setCredentialStore(std::make_shared<tv::LibsecretCredentialStore>());
    tv::Logger::info(tv::BuildInfo::launchLogLine());

    // AT-SPI names no focused element on request: focus is tracked from launch on.
    tv::x11::X11Workspace workspace;
    tv::atspi::AtSpiAccessibility accessibility([&workspace]() -> std::optional<qint64> {
        const auto frontmost = workspace.frontmostApplication();
        return frontmost ? frontmost->processId : std::nullopt;
    });
    accessibility.start();
    return app.exec();
}
