// A paste target for the X11 tests, run as a separate process: one window with a line edit.
// Prints "ready <window id>", then "text <base64>" on every edit. Commands on stdin:
//   setclip        offer plain text, HTML and a PNG image on the clipboard
//   write <base64> offer this plain text on the clipboard
//   dump           print "dump <type>=<md5>;..." of the clipboard as seen through the server
#include "support/TargetLines.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>

#include <iostream>
#include <string>

using tv::test::sayLine;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(400, 40);
    QObject::connect(&edit, &QLineEdit::textChanged,
                     [](const QString& text) { sayLine("text " + text.toUtf8().toBase64()); });
    edit.show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            app.quit();
            return;
        }
        const QByteArray command = QByteArray::fromStdString(line);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (command == "setclip") {
            auto* data = new QMimeData;
            data->setData(QStringLiteral("text/plain"), "user text");
            data->setData(QStringLiteral("text/html"), "<b>user</b> text");
            QImage image(4, 3, QImage::Format_RGB32);
            image.fill(Qt::red);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            data->setData(QStringLiteral("image/png"), png);
            clipboard->setMimeData(data);
            sayLine("ok");
        } else if (command.startsWith("write ")) {
            clipboard->setText(QString::fromUtf8(QByteArray::fromBase64(command.mid(6))));
            sayLine("ok");
        } else if (command == "dump") {
            QByteArrayList parts;
            if (const QMimeData* data = clipboard->mimeData()) {
                for (const QString& type : {QStringLiteral("text/plain"), QStringLiteral("text/html"),
                                            QStringLiteral("image/png")}) {
                    const QByteArray bytes = data->data(type);
                    if (!bytes.isEmpty())
                        parts.append(type.toUtf8() + '=' +
                                     QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
                }
            }
            sayLine("dump " + parts.join(';'));
        }
    });
    sayLine("ready " + QByteArray::number(edit.winId()));
    return app.exec();
}
