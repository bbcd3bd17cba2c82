// The reference for a verb's round trip: the same GetLastTranscript call made by the plainest
// Qt program (a core application, the session bus, one blocking call, the text printed), with
// none of our code.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.talvaron.app"), QStringLiteral("/com/talvaron/app/Shortcuts"),
        QStringLiteral("com.talvaron.app.Shortcuts"), QStringLiteral("GetLastTranscript"));
    call.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) return 1;
    std::printf("%s\n", reply.arguments().value(0).toString().toUtf8().constData());
    return 0;
}
