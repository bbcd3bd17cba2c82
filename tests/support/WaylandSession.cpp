#include "support/WaylandSession.h"

#include "platform/Accessibility.h"
#include "platform/wayland/PortalRequest.h"
#include "support/OutputLines.h"
#include "support/TreePaths.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTest>

#include <unistd.h>

namespace tv::test {

std::optional<Compositor> testCompositor() {
    const QString name = qEnvironmentVariable("TALVARON_TEST_COMPOSITOR");
    if (name == QLatin1String("kwin")) return Compositor::KWin;
    if (name == QLatin1String("mutter")) return Compositor::Mutter;
    return std::nullopt;
}

// --- the GTK entry ------------------------------------------------------------------------------

GtkEntryTarget::GtkEntryTarget(bool xwayland) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GDK_BACKEND"), xwayland ? QStringLiteral("x11") : QStringLiteral("wayland"));
    environment.remove(QStringLiteral("NO_AT_BRIDGE"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            all_.append(line);
            if (line.startsWith(QLatin1String("text ")))
                text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
            else if (line.startsWith(QLatin1String("active ")))
                active_ = line.endsWith(QLatin1Char('1'));
            else
                lines_.append(line);
        }
    });
    // Debian's interpreter: it is the one with the GObject bindings.
    process_.start(QStringLiteral("/usr/bin/python3"), {tv::test::buildTreePath(TALVARON_WAYLAND_ENTRY)});
}

GtkEntryTarget::~GtkEntryTarget() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

bool GtkEntryTarget::waitReady(int timeoutMs) {
    const auto ready = takeLine(lines_, QStringLiteral("ready "), timeoutMs,
                                [this] { return process_.state() == QProcess::NotRunning; });
    if (!ready) return false;
    const QStringList words = ready->split(QLatin1Char(' '));
    pid_ = words.value(0).toLongLong();
    displayClass_ = words.value(1);
    return pid_ > 0;
}

bool GtkEntryTarget::waitActive(int timeoutMs) {
    return QTest::qWaitFor([this] { return active_; }, timeoutMs);
}

bool GtkEntryTarget::set(const QString& text) { return command("set " + text.toUtf8().toBase64()); }

bool GtkEntryTarget::present() { return command("present"); }

bool GtkEntryTarget::command(const QByteArray& line) {
    process_.write(line + '\n');
    const auto answer = takeLine(lines_, QString(), 5000);
    return answer == QLatin1String("ok");
}

std::optional<QString> entryTextOverAtSpi(Accessibility& accessibility, qint64 processId, int timeoutMs) {
    const auto application = accessibility.applicationElement(processId, timeoutMs);
    if (!application) return std::nullopt;
    QList<AccessibleElement> level{*application};
    for (int depth = 0; depth < 10 && !level.isEmpty(); ++depth) {
        QList<AccessibleElement> next;
        for (const AccessibleElement& element : std::as_const(level)) {
            const auto role = accessibility.role(element);
            if (role == QLatin1String("entry") || role == QLatin1String("text")) return accessibility.value(element);
            next.append(accessibility.children(element));
        }
        level = next;
    }
    return std::nullopt;
}

std::optional<QString> awaitEntryText(Accessibility& accessibility, qint64 processId, const QString& expected,
                                      int timeoutMs) {
    std::optional<QString> read;
    (void)QTest::qWaitFor(
        [&] {
            read = entryTextOverAtSpi(accessibility, processId);
            return read == expected;
        },
        timeoutMs);
    return read;
}

// --- the accessibility bus as a person sees it --------------------------------------------------

namespace {

constexpr int kCallTimeoutMs = 1000;
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
// The registry's root: its children are the applications.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

}  // namespace

AtSpiDesktop::AtSpiDesktop() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return;
    static int connections = 0;
    QDBusConnection bus = QDBusConnection::connectToBus(reply.arguments().value(0).toString(),
                                                        QStringLiteral("tv-test-atspi-desktop-%1").arg(++connections));
    if (bus.isConnected()) bus_ = bus;
}

template <typename Visit>
void AtSpiDesktop::walk(const Element& element, int depth, Visit&& visit) {
    if (depth > 14 || !visit(element)) return;
    const QDBusMessage reply = bus_->call(
        QDBusMessage::createMethodCall(element.service, element.path, kAccessible, QStringLiteral("GetChildren")),
        QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    QList<Element> children;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Element child;
        QDBusObjectPath path;
        list.beginStructure();
        list >> child.service >> path;
        list.endStructure();
        child.path = path.path();
        children.append(child);
    }
    list.endArray();
    for (const Element& child : std::as_const(children)) {
        // The registry's root names each application; an application's own elements name it too.
        if (depth == 0) {
            // Our own bridge answers on this very thread, which the call would be blocking.
            const auto pid = bus_->interface()->servicePid(child.service);
            if (pid.isValid() && qint64(pid.value()) == qint64(::getpid())) continue;
        }
        walk(child, depth + 1, visit);
    }
}

QString AtSpiDesktop::nameOf(const Element& element) {
    QDBusMessage get = QDBusMessage::createMethodCall(element.service, element.path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kAccessible << QStringLiteral("Name");
    const QDBusMessage reply = bus_->call(get, QDBus::Block, kCallTimeoutMs);
    return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
}

// A control's actions; GTK gives a row the Action interface without any.
int AtSpiDesktop::actionCount(const Element& element) {
    const QDBusMessage interfaces = bus_->call(
        QDBusMessage::createMethodCall(element.service, element.path, kAccessible, QStringLiteral("GetInterfaces")),
        QDBus::Block, kCallTimeoutMs);
    if (!interfaces.arguments().value(0).toStringList().contains(kAction)) return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(element.service, element.path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kAction << QStringLiteral("NActions");
    const QDBusMessage reply = bus_->call(get, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).value<QDBusVariant>().variant().toInt()
                                                      : 0;
}

QString AtSpiDesktop::roleOf(const Element& element) {
    const QDBusMessage reply = bus_->call(
        QDBusMessage::createMethodCall(element.service, element.path, kAccessible, QStringLiteral("GetRoleName")),
        QDBus::Block, kCallTimeoutMs);
    return reply.arguments().value(0).toString();
}

namespace {

// What a person clicks: GTK also gives labels actions (copy, select all), and names a button
// after its mnemonic and its label ("_Share Share").
bool isControl(const QString& role) {
    static const QStringList controls = {QStringLiteral("push button"), QStringLiteral("button"), QStringLiteral("toggle button"),
                                         QStringLiteral("switch"), QStringLiteral("check box"),
                                         QStringLiteral("radio button"), QStringLiteral("list item")};
    return controls.contains(role);
}

bool namedAs(QString accessibleName, const QString& name) {
    accessibleName.remove(QLatin1Char('_'));
    return accessibleName.compare(name, Qt::CaseInsensitive) == 0 ||
           accessibleName.startsWith(name + QLatin1Char(' '), Qt::CaseInsensitive);
}

}  // namespace

std::optional<AtSpiDesktop::Element> AtSpiDesktop::find(const QString& name) {
    std::optional<Element> found;
    walk({kRegistry, kRootPath}, 0, [&](const Element& element) {
        if (!found && namedAs(nameOf(element), name) && isControl(roleOf(element)) && actionCount(element) > 0)
            found = element;
        return !found;
    });
    return found;
}

bool AtSpiDesktop::press(const QString& name, int timeoutMs) { return act(name, timeoutMs, false); }

bool AtSpiDesktop::switchOn(const QString& name, int timeoutMs) { return act(name, timeoutMs, true); }

bool AtSpiDesktop::act(const QString& name, int timeoutMs, bool onlyToSwitchOn) {
    if (!bus_) return false;
    QDeadlineTimer deadline(timeoutMs);
    do {
        if (const auto element = find(name)) {
            if (onlyToSwitchOn && isChecked(*element)) return true;
            const QDBusMessage done = bus_->call(
                QDBusMessage::createMethodCall(element->service, element->path, kAction, QStringLiteral("DoAction"))
                    << 0,
                QDBus::Block, kCallTimeoutMs);
            // A control that is not sensitive yet answers false.
            if (done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool())
                return !onlyToSwitchOn || QTest::qWaitFor([&] { return isChecked(*element); }, 1000);
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

bool AtSpiDesktop::isChecked(const Element& element) {
    const QDBusMessage reply = bus_->call(
        QDBusMessage::createMethodCall(element.service, element.path, kAccessible, QStringLiteral("GetState")),
        QDBus::Block, kCallTimeoutMs);
    const QDBusArgument words = reply.arguments().value(0).value<QDBusArgument>();
    QList<uint> state;
    if (reply.type() == QDBusMessage::ReplyMessage) words >> state;
    constexpr uint kChecked = 4;  // ATSPI_STATE_CHECKED
    return !state.isEmpty() && (state.first() & (1u << kChecked));
}

bool AtSpiDesktop::answerRemoteDesktopDialog(int timeoutMs) {
    return switchOn(QStringLiteral("Allow remote interaction"), timeoutMs) && press(QStringLiteral("Share"), 5000);
}

QStringList AtSpiDesktop::actionableNames() {
    QStringList names;
    if (!bus_) return names;
    walk({kRegistry, kRootPath}, 0, [&](const Element& element) {
        if (actionCount(element) > 0) names.append(roleOf(element) + QLatin1Char(':') + nameOf(element));
        return true;
    });
    return names;
}

// --- the test's own keyboard through the RemoteDesktop portal -----------------------------------

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr uint kKeyboardDevice = 1;

}  // namespace

PortalKeyboard::PortalKeyboard(QDBusConnection bus) : bus_(std::move(bus)) {}

PortalKeyboard::~PortalKeyboard() { wayland::closePortalSession(bus_, session_); }

namespace {

// One portal request, waited for here; a request still open when the wait ends is withdrawn.
std::optional<wayland::PortalResponse> await(const QDBusConnection& bus, wayland::PortalRequest::Call call,
                                             const std::function<void()>& whileWaiting = {}) {
    std::optional<wayland::PortalResponse> response;
    const int timeoutMs = int(call.timeout.count());
    QPointer<wayland::PortalRequest> request =
        wayland::PortalRequest::start(bus, std::move(call), [&](const wayland::PortalResponse& r) { response = r; });
    if (whileWaiting) whileWaiting();
    (void)QTest::qWaitFor([&] { return response.has_value(); }, timeoutMs + 1000);
    if (!response && request) request->cancel();
    return response;
}

}  // namespace

bool PortalKeyboard::step(const QString& method, const QVariantList& args, const QVariantMap& options,
                          int timeoutMs, QVariantMap* results, const std::function<void()>& whileWaiting) {
    wayland::PortalRequest::Call call;
    call.interface = kRemoteDesktop;
    call.method = method;
    call.args = args;
    call.options = options;
    call.timeout = std::chrono::milliseconds(timeoutMs);
    const auto response = await(bus_, std::move(call), whileWaiting);
    if (!response || !response->ok()) {
        error_ = response ? QStringLiteral("%1: response %2 %3").arg(method).arg(response->code).arg(response->error)
                          : QStringLiteral("%1: no answer").arg(method);
        return false;
    }
    if (results) *results = response->results;
    return true;
}

bool PortalKeyboard::open(int timeoutMs, const std::function<void()>& whileStarting) {
    QVariantMap results;
    const QString token = wayland::newHandleToken();
    if (!step(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}}, 5000, &results))
        return false;
    session_ = results.value(QStringLiteral("session_handle")).toString();
    const QDBusObjectPath session(session_);
    if (!step(QStringLiteral("SelectDevices"), {QVariant::fromValue(session)},
              {{QStringLiteral("types"), kKeyboardDevice}}, 5000, nullptr))
        return false;

    // Start may show a dialog: answered while the request waits.
    if (!step(QStringLiteral("Start"), {QVariant::fromValue(session), QString()}, {}, timeoutMs, &results,
              whileStarting))
        return false;
    if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice)) {
        error_ = QStringLiteral("Start granted no keyboard");
        return false;
    }
    // A new session drops its first key: a lone Shift takes that place.
    chord({EvdevKey::LeftShift}, 50);
    return true;
}

bool PortalKeyboard::openAnsweringTheDialog(int timeoutMs) {
    if (testCompositor() != Compositor::Mutter) return open(timeoutMs);
    AtSpiDesktop desktop;
    bool answered = false;
    // The dialog is a program the portal starts on demand: on a machine whose every core is busy it
    // took more than 10 s to reach the accessibility bus. Most of the bound goes to finding it.
    const bool opened = open(timeoutMs, [&] { answered = desktop.answerRemoteDesktopDialog(timeoutMs - 10000); });
    if (!answered)
        error_ = QStringLiteral("the dialog was not answered; controls on the desktop: ") +
                 desktop.actionableNames().join(QStringLiteral(", "));
    return opened && answered;
}

void PortalKeyboard::key(int keycode, bool down) {
    QDBusMessage message = QDBusMessage::createMethodCall(wayland::Portal::kService, wayland::Portal::kObjectPath,
                                                          kRemoteDesktop, QStringLiteral("NotifyKeyboardKeycode"));
    message << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keycode << uint(down ? 1 : 0);
    bus_.call(message, QDBus::Block, 2000);
}

void PortalKeyboard::chord(const QList<int>& keycodes, int holdMs) {
    for (int code : keycodes) {
        key(code, true);
        QTest::qWait(20);
    }
    QTest::qWait(holdMs);
    for (auto it = keycodes.crbegin(); it != keycodes.crend(); ++it) {
        key(*it, false);
        QTest::qWait(20);
    }
    QTest::qWait(50);
}

}  // namespace tv::test
