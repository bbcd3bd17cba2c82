#include "platform/dbus/CommandLine.h"

#include "platform/dbus/ShortcutsWire.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tv::CommandLine {
namespace {

constexpr int kCallTimeoutMs = 10000;

struct Verb {
    const char* name;
    const char* arguments;
    const char* title;
};
constexpr Verb kVerbs[] = {
    {"start-dictation", "", "Start Dictation"},
    {"toggle-dictation", " [<style>]", "Start or Stop Dictation (a hot key's press)"},
    {"paste-snippet", " <id>", "Paste Snippet"},
    {"last-transcript", "", "Last Transcript"},
    {"snippets", "", "Snippets"},
};

void printTo(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString usage() {
    QString text = QStringLiteral("Usage: talvaron [COMMAND]\n\nWithout a command, Talvaron starts.\n\n"
                                  "Commands (they ask the running Talvaron):\n");
    for (const Verb& v : kVerbs) {
        const QString head = QStringLiteral("  %1%2").arg(QLatin1String(v.name), QLatin1String(v.arguments));
        text += head.leftJustified(std::max<qsizetype>(26, head.size() + 2));
        text += QLatin1String(v.title) + u'\n';
    }
    text += QStringLiteral("\nOptions:\n  --version                 Print the build and exit\n"
                           "  --help                    Print this help and exit\n");
    return text;
}

int failWith(const QString& message) {
    printTo(stderr, message + u'\n');
    return 1;
}

// Sends one call and maps a failure to its text; an absent application is `appNotRunning`.
std::optional<QDBusMessage> call(const QString& method, const QVariantList& arguments, int* exitCode) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *exitCode = failWith(description(TalvaronIntentError::AppNotRunning));
        return std::nullopt;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(ShortcutsBus::kServiceName, ShortcutsBus::kObjectPath,
                                                          ShortcutsBus::kInterface, method);
    // Never start the application through bus activation: a verb only talks to a running one.
    message.setAutoStartService(false);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return reply;

    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        *exitCode = failWith(description(TalvaronIntentError::AppNotRunning));
    } else if (auto error = intentErrorFromDBusName(name)) {
        *exitCode = failWith(description(*error));
    } else {
        *exitCode = failWith(QStringLiteral("talvaron: %1").arg(reply.errorMessage().isEmpty() ? name : reply.errorMessage()));
    }
    return std::nullopt;
}

int runVerb(const QString& verb, const QStringList& rest) {
    int exitCode = 0;
    if (verb == QLatin1String("start-dictation")) {
        return call(QStringLiteral("StartDictation"), {}, &exitCode) ? 0 : exitCode;
    }
    if (verb == QLatin1String("toggle-dictation")) {
        return call(QStringLiteral("ToggleDictation"), {rest.value(0)}, &exitCode) ? 0 : exitCode;
    }
    if (verb == QLatin1String("paste-snippet")) {
        return call(QStringLiteral("PasteSnippet"), {rest.value(0)}, &exitCode) ? 0 : exitCode;
    }
    if (verb == QLatin1String("last-transcript")) {
        const auto reply = call(QStringLiteral("GetLastTranscript"), {}, &exitCode);
        if (!reply) return exitCode;
        printTo(stdout, reply->arguments().value(0).toString() + u'\n');
        return 0;
    }
    // snippets
    const auto reply = call(QStringLiteral("SuggestedSnippets"), {}, &exitCode);
    if (!reply) return exitCode;
    SnippetListings list;
    const QVariant value = reply->arguments().value(0);
    if (!value.canConvert<QDBusArgument>()) return failWith(QStringLiteral("talvaron: unexpected reply"));
    value.value<QDBusArgument>() >> list;
    QString out;
    for (const auto& s : list) out += s.id + u'\t' + s.title + u'\t' + s.subtitle + u'\n';
    printTo(stdout, out);
    return 0;
}

}  // namespace

std::optional<int> run(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        printTo(stdout, usage());
        return 0;
    }
    if (first[0] == '-') return std::nullopt;  // an option of the application itself

    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs) {
        if (std::strcmp(first, v.name) == 0) verb = &v;
    }
    if (!verb) {
        printTo(stderr, QStringLiteral("talvaron: unknown command \"%1\"\n\n").arg(QString::fromLocal8Bit(first)) + usage());
        return 2;
    }
    // " <x>": one argument; " [<x>]": none or one.
    const int most = verb->arguments[0] ? 1 : 0;
    const int least = std::strncmp(verb->arguments, " [", 2) == 0 ? 0 : most;
    if (argc - 2 < least || argc - 2 > most) {
        printTo(stderr, QStringLiteral("Usage: talvaron %1%2\n").arg(QLatin1String(verb->name), QLatin1String(verb->arguments)));
        return 2;
    }

    // QtDBus needs an application object; a core one opens no display.
    int coreArgc = 1;
    char* coreArgv[] = {argv[0], nullptr};
    QCoreApplication app(coreArgc, coreArgv);
    registerShortcutsDBusTypes();
    QStringList rest;
    for (int i = 2; i < argc; ++i) rest.append(QString::fromLocal8Bit(argv[i]));
    return runVerb(QString::fromLatin1(verb->name), rest);
}

}  // namespace tv::CommandLine
