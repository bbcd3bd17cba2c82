// Saves a picture of every settings page (tests/settings/PaneGallery.h) at 700x500 and 820x600
// into the folder given, in folders by pixel ratio and size (each whole pane beside it,
// "<page>.full.png"), and lists each page's layout faults.
// Run by `make screenshots` in the headless session, once at each pixel ratio.
#include "settings/PaneGallery.h"
#include "settings/PreferencesWindow.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    // Sample settings and data of their own: never the user's.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home.path() + QLatin1Char('/') + QLatin1String(var);
        QDir().mkpath(dir);
        ::setenv(var, dir.toUtf8().constData(), 1);
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    int faults = 0;
    {
        tv::test::PaneGallery gallery;
        for (const QSize size : {QSize(700, 500), QSize(820, 600)}) {
            const QString folder = QStringLiteral("%1/dpr%2/%3x%4")
                                       .arg(out)
                                       .arg(qRound(app.devicePixelRatio()))
                                       .arg(size.width())
                                       .arg(size.height());
            QDir().mkpath(folder);
            gallery.walk(size, [&](const QString& page, QWidget* window) {
                window->grab().save(folder + QLatin1Char('/') + page + QStringLiteral(".png"));
                // The whole pane too, below what the window shows.
                auto* preferences = qobject_cast<tv::PreferencesWindow*>(window);
                if (preferences)
                    preferences->pane()->grab().save(folder + QLatin1Char('/') + page + QStringLiteral(".full.png"));
                for (const QString& fault : tv::test::layoutFaults(window)) {
                    std::printf("%s/%s: %s\n", qPrintable(folder), qPrintable(page), qPrintable(fault));
                    ++faults;
                }
            });
        }
    }
    std::printf("%d layout faults; pictures in %s\n", faults, qPrintable(out));
    return 0;
}
