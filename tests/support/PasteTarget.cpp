// A paste target for the X11 tests, run as a separate process: one window with a line edit.
// Prints "ready <window id>", then "text <base64>" on every edit. Commands on stdin:
//   setclip        offer plain text, HTML and a PNG image on the clipboard
//   setsecret      offer plain text marked as a password (x-kde-passwordManagerHint)
//   write <base64> offer this plain text on the clipboard
//   dump           print "dump <type>=<md5>;..." of the clipboard as seen through the server
#include "support/TargetLines.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <functional>
#include <iostream>
#include <string>

using tv::test::sayLine;

namespace {

// Qt takes a selection with the time of the last X event it read, which may be older than the
// time the test process took the clipboard with; the server then ignores the request ("Cannot set
// X11 selection owner"). A zero-length change of a property of our own window makes the server
// send a PropertyNotify carrying its current time, which Qt records as it reads the event; the
// write runs on the next turn of the loop, after Qt has read it.
class FreshServerTime : public QAbstractNativeEventFilter {
public:
    explicit FreshServerTime(xcb_window_t window) : window_(window) {
        connection_ = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const QByteArray name = "_TALVARON_PASTE_TARGET_TIME";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.constData()), nullptr);
        atom_ = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        qApp->installNativeEventFilter(this);
        // Not waited for beyond this; a write then goes ahead with the time Qt has.
        bound_.setSingleShot(true);
        bound_.setInterval(2000);
        QObject::connect(&bound_, &QTimer::timeout, [this] { runPending(); });
    }
    ~FreshServerTime() override { qApp->removeNativeEventFilter(this); }

    void thenRun(std::function<void()> write) {
        pending_ = std::move(write);
        xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atom_, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection_);
        bound_.start();
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !pending_) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == window_ && notify->atom == atom_) QTimer::singleShot(0, [this] { runPending(); });
        return false;
    }

private:
    void runPending() {
        bound_.stop();
        if (auto write = std::exchange(pending_, {})) write();
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    QTimer bound_;
    std::function<void()> pending_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setWindowTitle(QStringLiteral("paste target"));
    edit.resize(400, 40);
    QObject::connect(&edit, &QLineEdit::textChanged,
                     [](const QString& text) { sayLine("text " + text.toUtf8().toBase64()); });
    edit.show();
    FreshServerTime freshTime(xcb_window_t(edit.winId()));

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
            freshTime.thenRun([clipboard] {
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
            });
        } else if (command == "setsecret") {
            freshTime.thenRun([clipboard] {
                auto* data = new QMimeData;
                data->setData(QStringLiteral("text/plain"), "hunter2");
                data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
                clipboard->setMimeData(data);
                sayLine("ok");
            });
        } else if (command.startsWith("write ")) {
            freshTime.thenRun([clipboard, command] {
                clipboard->setText(QString::fromUtf8(QByteArray::fromBase64(command.mid(6))));
                sayLine("ok");
            });
        } else if (command == "dump") {
            QByteArrayList parts;
            if (const QMimeData* data = clipboard->mimeData()) {
                for (const QString& type : {QStringLiteral("text/plain"), QStringLiteral("text/html"),
                                            QStringLiteral("image/png"), QStringLiteral("x-kde-passwordManagerHint")}) {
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
