// A tray host and nothing else, for scripts that start the application by hand in a test session
// (scripts/startup-order): the item registers as it would on a desktop. Prints "ready" once it
// holds the watcher's name, then runs until killed.
#include "support/TrayHost.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tv::test::TrayHost tray;
    if (!tray.start()) {
        std::fputs("tv_bench_tray_host: another tray host holds the watcher's name\n", stderr);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
