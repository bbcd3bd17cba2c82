// The bare reference for the start-up benchmark: a Qt program that shows one tray icon with a
// menu, and nothing else.
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray;
    QIcon icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
    tray.setIcon(icon);
    tray.setToolTip(QStringLiteral("reference"));
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
