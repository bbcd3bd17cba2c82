#include "app/TerminationSignals.h"
#include "base/BuildInfo.h"
#include "base/Logger.h"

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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvaron"));
    QApplication::setOrganizationName(QStringLiteral("Talvaron"));
    QApplication::setQuitOnLastWindowClosed(false);

    tv::TerminationSignals terminationSignals;
    tv::Logger::info(tv::BuildInfo::launchLogLine());
    return app.exec();
}
