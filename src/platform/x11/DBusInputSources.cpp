#include "platform/x11/DBusInputSources.h"

#include "platform/x11/XkbInputSources.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>

namespace tv {

namespace {

const QString kFcitxService = QStringLiteral("org.fcitx.Fcitx5");
const QString kFcitxPath = QStringLiteral("/controller");
const QString kFcitxInterface = QStringLiteral("org.fcitx.Fcitx.Controller1");
constexpr int kCallTimeoutMs = 500;

QDBusMessage callFcitx(const QDBusConnection& bus, const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kFcitxService, kFcitxPath, kFcitxInterface, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

bool isReply(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// AvailableInputMethods: a(ssssssb) = unique name, name, native name, icon, label, language, configurable.
QHash<QString, QString> languagesByMethod(const QDBusConnection& bus) {
    QHash<QString, QString> result;
    const QDBusMessage reply = callFcitx(bus, QStringLiteral("AvailableInputMethods"));
    if (!isReply(reply)) return result;
    const auto arg = reply.arguments().first().value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) return result;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString unique, name, native, icon, label, language;
        bool configurable = false;
        arg.beginStructure();
        arg >> unique >> name >> native >> icon >> label >> language >> configurable;
        arg.endStructure();
        // Fcitx writes POSIX locales ("zh_CN"); we carry BCP 47 codes.
        result.insert(unique, language.replace(QLatin1Char('_'), QLatin1Char('-')));
    }
    arg.endArray();
    return result;
}

}  // namespace

std::unique_ptr<Fcitx5InputSources> Fcitx5InputSources::open(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kFcitxService))
        return nullptr;
    return std::unique_ptr<Fcitx5InputSources>(new Fcitx5InputSources(bus));
}

InputSource Fcitx5InputSources::describe(const QString& id) {
    const bool layout = id.startsWith(QLatin1String("keyboard-"));
    InputSource source{id, true, layout, std::nullopt};
    const QString language = languagesByMethod(bus_).value(id);
    if (!language.isEmpty()) source.languages = QStringList{language};
    return source;
}

std::optional<InputSource> Fcitx5InputSources::current() {
    const QDBusMessage reply = callFcitx(bus_, QStringLiteral("CurrentInputMethod"));
    if (!isReply(reply)) return std::nullopt;
    const QString id = reply.arguments().first().toString();
    if (id.isEmpty()) return std::nullopt;
    return describe(id);
}

QList<InputSource> Fcitx5InputSources::enabledSources() {
    const QDBusMessage group = callFcitx(bus_, QStringLiteral("CurrentInputMethodGroup"));
    if (!isReply(group)) return {};
    // InputMethodGroupInfo: (s default layout, a(ss) entries of method and layout).
    const QDBusMessage info =
        callFcitx(bus_, QStringLiteral("InputMethodGroupInfo"), {group.arguments().first().toString()});
    if (info.type() != QDBusMessage::ReplyMessage || info.arguments().size() < 2) return {};
    const QHash<QString, QString> languages = languagesByMethod(bus_);
    QList<InputSource> result;
    const auto entries = info.arguments().at(1).value<QDBusArgument>();
    entries.beginArray();
    while (!entries.atEnd()) {
        QString method, layout;
        entries.beginStructure();
        entries >> method >> layout;
        entries.endStructure();
        InputSource source{method, true, method.startsWith(QLatin1String("keyboard-")), std::nullopt};
        if (const QString language = languages.value(method); !language.isEmpty())
            source.languages = QStringList{language};
        result.append(source);
    }
    entries.endArray();
    return result;
}

int Fcitx5InputSources::select(const QString& id) {
    const QDBusMessage reply = callFcitx(bus_, QStringLiteral("SetCurrentIM"), {id});
    return reply.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

namespace {

const QString kIBusService = QStringLiteral("org.freedesktop.IBus");
const QString kIBusPath = QStringLiteral("/org/freedesktop/IBus");

QDBusMessage callIBus(const QDBusConnection& bus, const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kIBusService, kIBusPath, interface, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

// IBusEngineDesc: (s type name, a{sv} attachments, s name, s long name, s description, s language, ...).
std::optional<InputSource> engineSource(QVariant value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // Const: the non-const overloads of QDBusArgument write.
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType) return std::nullopt;
    QString typeName, name, longName, description, language;
    QVariantMap attachments;
    arg.beginStructure();
    arg >> typeName >> attachments >> name >> longName >> description >> language;
    // Frees the nested reader beginStructure() made; the remaining fields are not needed.
    arg.endStructure();
    if (name.isEmpty()) return std::nullopt;
    InputSource source{name, true, name.startsWith(QLatin1String("xkb:")), std::nullopt};
    if (!language.isEmpty())
        source.languages = QStringList{language.replace(QLatin1Char('_'), QLatin1Char('-'))};
    return source;
}

QString ibusAddress() {
    if (const QString address = qEnvironmentVariable("IBUS_ADDRESS"); !address.isEmpty()) return address;
    QFile machine(QStringLiteral("/etc/machine-id"));
    if (!machine.open(QIODevice::ReadOnly)) return {};
    const QString machineID = QString::fromLatin1(machine.readAll().trimmed());
    // DISPLAY ":0.0" -> host "unix", display "0".
    const QString display = qEnvironmentVariable("DISPLAY");
    QString host = display.section(QLatin1Char(':'), 0, 0);
    if (host.isEmpty()) host = QStringLiteral("unix");
    const QString number = display.section(QLatin1Char(':'), 1).section(QLatin1Char('.'), 0, 0);
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    QFile file(config + QStringLiteral("/ibus/bus/") + machineID + QLatin1Char('-') + host +
               QLatin1Char('-') + number);
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("IBUS_ADDRESS=")) return QString::fromUtf8(line.mid(13).trimmed());
    return {};
}

}  // namespace

std::unique_ptr<IBusInputSources> IBusInputSources::open() {
    const QString address = ibusAddress();
    if (address.isEmpty()) return nullptr;
    return open(QDBusConnection::connectToBus(address, QStringLiteral("talvaron-ibus")));
}

std::unique_ptr<IBusInputSources> IBusInputSources::open(const QDBusConnection& bus) {
    if (!bus.isConnected()) return nullptr;
    auto sources = std::unique_ptr<IBusInputSources>(new IBusInputSources(bus));
    if (!sources->current()) return nullptr;
    return sources;
}

std::optional<InputSource> IBusInputSources::current() {
    const QDBusMessage reply = callIBus(bus_, kIBusService, QStringLiteral("GetGlobalEngine"));
    if (!isReply(reply)) return std::nullopt;
    return engineSource(reply.arguments().first());
}

QList<InputSource> IBusInputSources::enabledSources() {
    const QDBusMessage names =
        callIBus(bus_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {kIBusService, QStringLiteral("PreloadEngines")});
    if (!isReply(names)) return {};
    const QStringList ids = names.arguments().first().value<QDBusVariant>().variant().toStringList();
    const QDBusMessage descs = callIBus(bus_, kIBusService, QStringLiteral("GetEnginesByNames"), {ids});
    if (!isReply(descs)) return {};
    QList<InputSource> result;
    const auto list = descs.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QDBusVariant item;
        list >> item;
        if (auto source = engineSource(item.variant())) result.append(*source);
    }
    list.endArray();
    return result;
}

int IBusInputSources::select(const QString& id) {
    const QDBusMessage reply = callIBus(bus_, kIBusService, QStringLiteral("SetGlobalEngine"), {id});
    return reply.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}

std::unique_ptr<InputSourceService> createSystemInputSourceService() {
    if (auto fcitx = Fcitx5InputSources::open()) return fcitx;
    if (auto ibus = IBusInputSources::open()) return ibus;
    return x11::XkbInputSources::open();
}

}  // namespace tv
