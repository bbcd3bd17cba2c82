#include "platform/atspi/AtSpiAccessibility.h"

#include "base/Logger.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QQueue>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace tv::atspi {

namespace {

const QString kRegistryService = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPasswordRole = QStringLiteral("password text");

// Events the toolkits only send once somebody registered for them.
const QString kFocusedEvent = QStringLiteral("object:state-changed:focused");
const QString kFocusEvent = QStringLiteral("focus:");

// Bits of the 64-bit state set.
constexpr quint64 kActive = quint64(1) << 1;
constexpr quint64 kDefunct = quint64(1) << 6;
constexpr quint64 kEditable = quint64(1) << 7;
constexpr quint64 kFocused = quint64(1) << 12;
// Set on lists and tables whose rows are made on demand: listing them would make all of them.
constexpr quint64 kManagesDescendants = quint64(1) << 31;
// Qt marks a read-only line edit EDITABLE and READ_ONLY at once.
constexpr quint64 kReadOnly = quint64(1) << 43;
// Qt names the password role "text" (GetRoleName) but numbers it right (GetRole).
constexpr uint kPasswordTextRole = 40;

bool holdsFocus(const std::optional<quint64>& state) {
    return state && (*state & kFocused) && !(*state & kDefunct);
}

constexpr int kConnectTimeoutMs = 2000;
// A bus that is slow at login or restarted by its launcher is tried again this often.
constexpr qint64 kReconnectIntervalMs = 5000;
constexpr int kRegisterTimeoutMs = 1000;
constexpr int kEnhancedModeTimeoutMs = 300;
// Enough for the windows of ordinary forms; a huge tree (a web page) is not walked whole.
constexpr int kMaxSearchedNodes = 300;

std::optional<quint64> parseState(const QDBusMessage& reply) {
    if (reply.signature() != QLatin1String("au")) return std::nullopt;
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    quint64 state = 0;
    int word = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint bits = 0;
        argument >> bits;
        if (word < 2) state |= quint64(bits) << (32 * word);
        ++word;
    }
    argument.endArray();
    return state;
}

std::optional<QStringList> parseInterfaces(const QDBusMessage& reply) {
    if (reply.signature() != QLatin1String("as")) return std::nullopt;
    return reply.arguments().value(0).toStringList();
}

std::optional<uint> parseRoleNumber(const QDBusMessage& reply) {
    if (reply.signature() != QLatin1String("u")) return std::nullopt;
    return reply.arguments().value(0).toUInt();
}

std::optional<QString> parseRoleName(const QDBusMessage& reply) {
    if (reply.signature() != QLatin1String("s")) return std::nullopt;
    return reply.arguments().value(0).toString();
}

QString elementKey(const AccessibleElement& element) { return element.service + QLatin1Char('\n') + element.path; }

int atLeastOne(qint64 ms) { return int(std::clamp<qint64>(ms, 1, std::numeric_limits<int>::max())); }

bool fitsInt(qsizetype value) { return value >= 0 && value <= std::numeric_limits<int>::max(); }

QString accessibilityBusAddress(int timeoutMs) {
    // The variable toolkits honour first; otherwise the session's bus launcher knows.
    const QString fromEnvironment = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return {};
    QDBusMessage request =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(request, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("s")) return {};
    return reply.arguments().value(0).toString();
}

std::optional<QList<AccessibleElement>> parseElements(const QDBusMessage& reply, int timeoutMs) {
    if (reply.signature() != QLatin1String("a(so)")) return std::nullopt;
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    QList<AccessibleElement> elements;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        elements.append(AccessibleElement{service, path.path(), timeoutMs});
    }
    argument.endArray();
    return elements;
}

}  // namespace

AtSpiAccessibility::AtSpiAccessibility(ActiveProcessSource activeProcess, std::optional<QString> busAddress,
                                       QObject* parent)
    : QObject(parent), activeProcess_(std::move(activeProcess)), busAddress_(std::move(busAddress)) {}

AtSpiAccessibility::~AtSpiAccessibility() {
    restoreDesktopAccessibility();
    dropBus();
}

void AtSpiAccessibility::start() {
    if (started_) return;
    started_ = true;
    // A connection made by an earlier read has no subscriptions yet; a new one subscribes itself.
    if (isConnected())
        subscribe();
    else
        (void)connectBus(kConnectTimeoutMs);
}

void AtSpiAccessibility::subscribe() {
    const QString eventObject = QStringLiteral("org.a11y.atspi.Event.Object");
    bus_->connect(QString(), QString(), eventObject, QStringLiteral("StateChanged"),
                  {QStringLiteral("focused")}, QString(), this, SLOT(onStateChanged(QDBusMessage)));
    bus_->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"), QStringLiteral("Focus"),
                  this, SLOT(onFocus(QDBusMessage)));
    for (const QString& event : {kFocusedEvent, kFocusEvent}) {
        QDBusMessage request = QDBusMessage::createMethodCall(
            kRegistryService, QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        request.setArguments({event, QStringList(), QString()});
        const QDBusMessage reply = bus_->call(request, QDBus::Block, kRegisterTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            Logger::error(QStringLiteral("[atspi] cannot register %1: %2").arg(event, reply.errorMessage()));
    }
}

bool AtSpiAccessibility::isConnected() const { return bus_ && bus_->isConnected(); }

bool AtSpiAccessibility::connectBus(int timeoutMs) {
    if (isConnected()) return true;
    if (bus_) {
        Logger::info(QStringLiteral("[atspi] lost the accessibility bus"));
        dropBus();
    }
    if (lastConnectAttempt_.isValid() && !lastConnectAttempt_.hasExpired(kReconnectIntervalMs)) return false;
    lastConnectAttempt_.start();

    const QString address = busAddress_ ? *busAddress_ : accessibilityBusAddress(timeoutMs);
    if (address.isEmpty()) {
        if (!connectFailureLogged_)
            Logger::info(QStringLiteral("[atspi] no accessibility bus on this session"));
        connectFailureLogged_ = true;
        return false;
    }
    connectionName_ = QStringLiteral("tv-atspi-%1-%2").arg(quintptr(this), 0, 16).arg(++connections_);
    bus_ = QDBusConnection::connectToBus(address, connectionName_);
    if (!bus_->isConnected()) {
        if (!connectFailureLogged_)
            Logger::error(QStringLiteral("[atspi] cannot connect to the accessibility bus: %1")
                              .arg(bus_->lastError().message()));
        connectFailureLogged_ = true;
        dropBus();
        return false;
    }
    connectFailureLogged_ = false;
    Logger::info(QStringLiteral("[atspi] connected to the accessibility bus"));
    // A new bus hands out unique names afresh: what the old one named is meaningless here.
    processIds_.clear();
    lastFocused_.reset();
    lastFound_.reset();
    if (started_) subscribe();
    return true;
}

void AtSpiAccessibility::dropBus() {
    if (!bus_) return;
    bus_.reset();
    QDBusConnection::disconnectFromBus(connectionName_);
}

bool AtSpiAccessibility::canAsk(const QString& service, const QString& path, int timeoutMs) {
    return connectBus(timeoutMs) && !service.isEmpty() && path.startsWith(QLatin1Char('/'));
}

bool AtSpiAccessibility::canAsk(const AccessibleElement& element) {
    // Our own windows are never asked: a blocking call to ourselves would wait out its time-out.
    const std::optional<qint64> pid = processOf(element.service, element.timeoutMs);
    if (pid && *pid == QCoreApplication::applicationPid()) return false;
    return canAsk(element.service, element.path, element.timeoutMs);
}

std::optional<QDBusMessage> AtSpiAccessibility::call(const QString& service, const QString& path,
                                                     const QString& interface, const QString& method,
                                                     const QVariantList& arguments, int timeoutMs) {
    if (!canAsk(service, path, timeoutMs)) return std::nullopt;
    QDBusMessage request = QDBusMessage::createMethodCall(service, path, interface, method);
    request.setArguments(arguments);
    QDBusMessage reply = bus_->call(request, QDBus::Block, atLeastOne(timeoutMs));
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply;
}

std::optional<QDBusMessage> AtSpiAccessibility::call(const AccessibleElement& element,
                                                     const QString& interface, const QString& method,
                                                     const QVariantList& arguments) {
    if (!canAsk(element)) return std::nullopt;
    return call(element.service, element.path, interface, method, arguments, element.timeoutMs);
}

std::optional<qint64> AtSpiAccessibility::processOf(const QString& service, int timeoutMs) {
    if (const auto known = processIds_.constFind(service); known != processIds_.constEnd()) return *known;
    const std::optional<QDBusMessage> reply =
        call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {service},
             timeoutMs);
    if (!reply || reply->signature() != QLatin1String("u")) return std::nullopt;
    const qint64 pid = reply->arguments().value(0).toUInt();
    processIds_.insert(service, pid);
    return pid;
}

std::optional<quint64> AtSpiAccessibility::stateOf(const AccessibleElement& element) {
    // Within a capture the element's role and interfaces come in the same turn as its state: the
    // reads after a state (the focus check) are the role, the interfaces and the text.
    if (const Facts* facts = factsOf(element)) return facts->state;
    const auto reply = call(element, kAccessible, QStringLiteral("GetState"));
    return reply ? parseState(*reply) : std::nullopt;
}

const AtSpiAccessibility::Facts* AtSpiAccessibility::factsOf(const AccessibleElement& element) {
    if (captureDepth_ == 0) return nullptr;
    const QString key = elementKey(element);
    if (const auto known = facts_.constFind(key); known != facts_.constEnd()) return &*known;
    Facts facts;
    if (canAsk(element)) {
        const QStringList methods = {QStringLiteral("GetRoleName"), QStringLiteral("GetRole"),
                                     QStringLiteral("GetInterfaces"), QStringLiteral("GetState")};
        QList<QDBusPendingCall> pending;
        for (const QString& method : methods)
            pending.append(bus_->asyncCall(
                QDBusMessage::createMethodCall(element.service, element.path, kAccessible, method),
                atLeastOne(element.timeoutMs)));
        QList<std::optional<QDBusMessage>> replies;
        for (QDBusPendingCall& call : pending) {
            call.waitForFinished();
            const QDBusMessage reply = call.reply();
            replies.append(reply.type() == QDBusMessage::ReplyMessage ? std::optional(reply) : std::nullopt);
        }
        if (replies[0]) facts.roleName = parseRoleName(*replies[0]);
        if (replies[1]) facts.roleNumber = parseRoleNumber(*replies[1]);
        if (replies[2]) facts.interfaces = parseInterfaces(*replies[2]);
        if (replies[3]) facts.state = parseState(*replies[3]);
    }
    return &*facts_.insert(key, facts);
}

std::optional<QList<AccessibleElement>> AtSpiAccessibility::childrenOf(const AccessibleElement& element) {
    const auto reply = call(element, kAccessible, QStringLiteral("GetChildren"));
    if (!reply) return std::nullopt;
    return parseElements(*reply, element.timeoutMs);
}

std::optional<QStringList> AtSpiAccessibility::interfacesOf(const AccessibleElement& element) {
    if (const Facts* facts = factsOf(element)) return facts->interfaces;
    const auto reply = call(element, kAccessible, QStringLiteral("GetInterfaces"));
    return reply ? parseInterfaces(*reply) : std::nullopt;
}

std::optional<int> AtSpiAccessibility::intProperty(const AccessibleElement& element, const QString& name) {
    const auto reply = call(element, kProperties, QStringLiteral("Get"), {kText, name});
    if (!reply || reply->signature() != QLatin1String("v")) return std::nullopt;
    const QVariant value = reply->arguments().value(0).value<QDBusVariant>().variant();
    if (value.metaType().id() != QMetaType::Int) return std::nullopt;
    return value.toInt();
}

std::optional<QString> AtSpiAccessibility::textBetween(const AccessibleElement& element, qsizetype start,
                                                       qsizetype end) {
    if (!fitsInt(start) || (end != -1 && !fitsInt(end))) return std::nullopt;
    const auto reply = call(element, kText, QStringLiteral("GetText"), {int(start), int(end)});
    if (!reply || reply->signature() != QLatin1String("s")) return std::nullopt;
    return reply->arguments().value(0).toString();
}

std::optional<uint> AtSpiAccessibility::roleNumberOf(const AccessibleElement& element) {
    if (const Facts* facts = factsOf(element)) return facts->roleNumber;
    const auto reply = call(element, kAccessible, QStringLiteral("GetRole"));
    return reply ? parseRoleNumber(*reply) : std::nullopt;
}

std::optional<QString> AtSpiAccessibility::roleNameOf(const AccessibleElement& element) {
    if (const Facts* facts = factsOf(element)) return facts->roleName;
    const auto reply = call(element, kAccessible, QStringLiteral("GetRoleName"));
    return reply ? parseRoleName(*reply) : std::nullopt;
}

bool AtSpiAccessibility::isPassword(const AccessibleElement& element) {
    // Unknown counts as a password: no text leaves a field we could not identify.
    const std::optional<uint> number = roleNumberOf(element);
    return !number || *number == kPasswordTextRole;
}

std::optional<AtSpiAccessibility::TextRead> AtSpiAccessibility::readText(const AccessibleElement& element,
                                                                         bool withUnit) {
    const QString key = elementKey(element);
    std::optional<TextRead> read;
    if (const auto it = captured_.constFind(key); captureDepth_ > 0 && it != captured_.constEnd()) {
        read = *it;
        if (!read) return std::nullopt;
    } else {
        if (isPassword(element)) {
            if (captureDepth_ > 0) captured_.insert(key, std::nullopt);
            return std::nullopt;
        }
        const std::optional<QStringList> interfaces = interfacesOf(element);
        std::optional<QString> text;
        if (interfaces && interfaces->contains(kText)) text = textBetween(element, 0, -1);
        if (text) read = TextRead{*text, OffsetUnit::CodePoints, false};
        if (captureDepth_ > 0) captured_.insert(key, read);
        if (!read) return std::nullopt;
    }
    if (withUnit && !read->unitKnown) {
        // Only a text with surrogate pairs tells the units apart; elsewhere they agree.
        if (codePointCount(read->text) != read->text.size()) {
            const std::optional<int> count = intProperty(element, QStringLiteral("CharacterCount"));
            if (!count) return std::nullopt;
            read->unit = offsetUnitFor(read->text, *count);
        }
        read->unitKnown = true;
        if (captureDepth_ > 0) captured_.insert(key, read);
    }
    return read;
}

void AtSpiAccessibility::endTextCapture() {
    if (captureDepth_ > 0 && --captureDepth_ == 0) {
        captured_.clear();
        facts_.clear();
    }
}

std::optional<AtSpiAccessibility::Selection> AtSpiAccessibility::readSelection(
    const AccessibleElement& element) {
    std::optional<TextRead> read = readText(element, true);
    if (!read) return std::nullopt;
    const auto selections = call(element, kText, QStringLiteral("GetNSelections"));
    if (!selections || selections->signature() != QLatin1String("i")) return std::nullopt;
    qsizetype start = 0;
    qsizetype end = 0;
    if (selections->arguments().value(0).toInt() > 0) {
        const auto selection = call(element, kText, QStringLiteral("GetSelection"), {0});
        if (!selection || selection->signature() != QLatin1String("ii")) return std::nullopt;
        start = selection->arguments().value(0).toInt();
        end = selection->arguments().value(1).toInt();
    } else {
        const std::optional<int> caret = intProperty(element, QStringLiteral("CaretOffset"));
        if (!caret) return std::nullopt;
        start = end = *caret;
    }
    const std::optional<qsizetype> from = toUtf16(read->text, start, read->unit);
    const std::optional<qsizetype> to = toUtf16(read->text, end, read->unit);
    if (!from || !to) return std::nullopt;
    const qsizetype location = std::min(*from, *to);
    return Selection{std::move(*read), AccessibleRange{location, std::max(*from, *to) - location}};
}

bool AtSpiAccessibility::isTrusted() {
    if (!hasXTest_) {
        hasXTest_ = false;
        if (Display* display = XOpenDisplay(nullptr)) {
            int opcode = 0, event = 0, error = 0;
            hasXTest_ = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
            XCloseDisplay(display);
        }
    }
    return *hasXTest_ && connectBus(kConnectTimeoutMs);
}

bool AtSpiAccessibility::probeTrust(int timeoutMs) {
    bool xtest = false;
    if (Display* display = XOpenDisplay(nullptr)) {
        int opcode = 0, event = 0, error = 0;
        xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
        XCloseDisplay(display);
    }
    if (!xtest) return false;
    const QString address = busAddress_ ? *busAddress_ : accessibilityBusAddress(timeoutMs);
    if (address.isEmpty()) return false;
    static std::atomic<quint64> probes{0};
    const QString name = QStringLiteral("tv-atspi-probe-%1").arg(++probes);
    const bool connected = QDBusConnection::connectToBus(address, name).isConnected();
    QDBusConnection::disconnectFromBus(name);
    return connected;
}

FocusedElementRead AtSpiAccessibility::focusedElement(int timeoutMs) {
    if (!connectBus(timeoutMs)) return {};
    const QDeadlineTimer deadline(atLeastOne(timeoutMs));
    const std::optional<qint64> active = activeProcess_ ? activeProcess_() : std::nullopt;

    auto remaining = [&] { return atLeastOne(deadline.remainingTime()); };
    bool failed = false;
    std::optional<AccessibleElement> application;
    bool applicationLookedUp = false;

    if (lastFocused_) {
        const AccessibleElement candidate = lastFocused_->withTimeout(remaining());
        const std::optional<quint64> state = stateOf(candidate);
        if (holdsFocus(state)) {
            if (!active) return {true, candidate.withTimeout(timeoutMs)};
            const std::optional<qint64> pid = processOf(candidate.service, remaining());
            if (pid && *pid == *active) return {true, candidate.withTimeout(timeoutMs)};
            // A sandboxed program's window names a process inside its sandbox, while its bus
            // connection is the sandbox's proxy. When no application has the active process id,
            // the element still FOCUSED is the best answer: toolkits drop FOCUSED on deactivation.
            application = findApplication(*active, remaining(), failed);
            if (failed) return {};
            if (!application) return {true, candidate.withTimeout(timeoutMs)};
            applicationLookedUp = true;
        }
    }

    if (!active) return {true, std::nullopt};
    if (lastFound_ && !applicationLookedUp && !deadline.hasExpired()) {
        const AccessibleElement candidate = lastFound_->withTimeout(remaining());
        const std::optional<quint64> state = stateOf(candidate);
        const std::optional<qint64> pid = processOf(candidate.service, remaining());
        if (holdsFocus(state) && pid && *pid == *active)
            return {true, candidate.withTimeout(timeoutMs)};
    }
    if (!applicationLookedUp) {
        if (deadline.hasExpired()) return {};
        application = findApplication(*active, remaining(), failed);
        if (failed) return {};
    }
    if (!application) return {true, std::nullopt};
    std::optional<AccessibleElement> found = findFocusedIn(*application, deadline, timeoutMs, failed);
    if (failed) return {};
    // The next read asks this one element first, while its application is the active one.
    if (found) lastFound_ = AccessibleElement{found->service, found->path};
    return {true, found};
}

std::optional<AccessibleElement> AtSpiAccessibility::findFocusedIn(const AccessibleElement& application,
                                                                   const QDeadlineTimer& deadline,
                                                                   int timeoutMs, bool& failed) {
    auto remaining = [&] { return atLeastOne(deadline.remainingTime()); };
    auto outOfTime = [&] {
        failed = failed || deadline.hasExpired();
        return failed;
    };

    if (outOfTime()) return std::nullopt;
    const std::optional<QList<AccessibleElement>> windows = childrenOf(application.withTimeout(remaining()));
    if (!windows) {
        failed = true;
        return std::nullopt;
    }
    const std::optional<AccessibleElement> window = activeWindowAmong(*windows);
    if (!window || outOfTime()) return std::nullopt;

    // Breadth-first: the focused widget of a form sits a few levels below its window.
    QQueue<AccessibleElement> queue;
    queue.enqueue(*window);
    for (int visited = 0; !queue.isEmpty() && visited < kMaxSearchedNodes; ++visited) {
        if (outOfTime()) return std::nullopt;
        const AccessibleElement node = queue.dequeue().withTimeout(remaining());
        const std::optional<quint64> state = stateOf(node);
        if (holdsFocus(state)) return node.withTimeout(timeoutMs);
        if (state && (*state & kManagesDescendants)) continue;
        if (outOfTime()) return std::nullopt;
        if (const auto kids = childrenOf(node.withTimeout(remaining()))) {
            for (const AccessibleElement& kid : *kids) queue.enqueue(kid);
        }
    }
    return std::nullopt;
}

std::optional<AccessibleElement> AtSpiAccessibility::applicationElement(qint64 processId, int timeoutMs) {
    bool failed = false;
    return findApplication(processId, timeoutMs, failed);
}

std::optional<AccessibleElement> AtSpiAccessibility::findApplication(qint64 processId, int timeoutMs,
                                                                     bool& failed) {
    const auto reply =
        call(kRegistryService, kRootPath, kAccessible, QStringLiteral("GetChildren"), {}, timeoutMs);
    const std::optional<QList<AccessibleElement>> applications =
        reply ? parseElements(*reply, timeoutMs) : std::nullopt;
    if (!applications) {
        failed = true;
        return std::nullopt;
    }
    for (const AccessibleElement& application : *applications) {
        const std::optional<qint64> pid = processOf(application.service, timeoutMs);
        if (pid && *pid == processId) return application;
    }
    return std::nullopt;
}

std::optional<AtSpiAccessibility::ActiveFrame> AtSpiAccessibility::activeFrame(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    const auto reply = call(kRegistryService, kRootPath, kAccessible, QStringLiteral("GetChildren"), {}, timeoutMs);
    const std::optional<QList<AccessibleElement>> applications = reply ? parseElements(*reply, timeoutMs) : std::nullopt;
    if (!applications) return std::nullopt;
    for (const AccessibleElement& listed : *applications) {
        const int left = int(deadline.remainingTime());
        if (left <= 0) break;
        const AccessibleElement application = listed.withTimeout(std::min(left, listed.timeoutMs));
        const std::optional<qint64> pid = processOf(application.service, application.timeoutMs);
        if (!pid || *pid == QCoreApplication::applicationPid()) continue;
        if (!focusedWindow(application)) continue;
        ActiveFrame frame{*pid, {}};
        const auto name = call(application, kProperties, QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
        if (name && name->signature() == QLatin1String("v"))
            frame.applicationName = name->arguments().value(0).value<QDBusVariant>().variant().toString();
        return frame;
    }
    return std::nullopt;
}

std::optional<AccessibleElement> AtSpiAccessibility::focusedWindow(const AccessibleElement& application) {
    const std::optional<QList<AccessibleElement>> windows = childrenOf(application);
    if (!windows) return std::nullopt;
    return activeWindowAmong(*windows);
}

std::optional<AccessibleElement> AtSpiAccessibility::activeWindowAmong(
    const QList<AccessibleElement>& windows) {
    for (const AccessibleElement& window : windows) {
        const std::optional<quint64> state = stateOf(window);
        if (state && (*state & kActive) && !(*state & kDefunct)) return window;
    }
    return std::nullopt;
}

QList<AccessibleElement> AtSpiAccessibility::children(const AccessibleElement& element) {
    // A list or table that makes its rows on demand would list thousands of them. An element that
    // cannot tell its state would not answer this either: spare the caller the second wait.
    const std::optional<quint64> state = stateOf(element);
    if (!state || (*state & kManagesDescendants)) return {};
    return childrenOf(element).value_or(QList<AccessibleElement>());
}

std::optional<QString> AtSpiAccessibility::role(const AccessibleElement& element) {
    const std::optional<QString> name = roleNameOf(element);
    if (!name) return std::nullopt;
    if (*name != kPasswordRole && roleNumberOf(element) == kPasswordTextRole) return kPasswordRole;
    return name;
}

std::optional<QString> AtSpiAccessibility::value(const AccessibleElement& element) {
    std::optional<TextRead> read = readText(element, false);
    if (!read) return std::nullopt;
    return std::move(read->text);
}

bool AtSpiAccessibility::isSettable(const AccessibleElement& element, SettableAttribute attribute) {
    const std::optional<QStringList> interfaces = interfacesOf(element);
    const QString& needed = attribute == SettableAttribute::SelectedTextRange ? kText : kEditableText;
    if (!interfaces || !interfaces->contains(needed)) return false;
    const std::optional<quint64> state = stateOf(element);
    return state && (*state & kEditable) && !(*state & kReadOnly);
}

std::optional<AccessibleRange> AtSpiAccessibility::selectedRange(const AccessibleElement& element) {
    const std::optional<Selection> selection = readSelection(element);
    if (!selection) return std::nullopt;
    return selection->range;
}

std::optional<QString> AtSpiAccessibility::selectedText(const AccessibleElement& element) {
    const std::optional<Selection> selection = readSelection(element);
    if (!selection) return std::nullopt;
    const AccessibleRange range = selection->range;
    if (range.location + range.length > selection->text.text.size()) return std::nullopt;
    return selection->text.text.mid(range.location, range.length);
}

std::optional<qsizetype> AtSpiAccessibility::characterCount(const AccessibleElement& element) {
    const std::optional<TextRead> read = readText(element, false);
    if (!read) return std::nullopt;
    const std::optional<int> count = intProperty(element, QStringLiteral("CharacterCount"));
    if (!count) return std::nullopt;
    return toUtf16(read->text, *count, offsetUnitFor(read->text, *count));
}

std::optional<QString> AtSpiAccessibility::stringForRange(const AccessibleElement& element,
                                                          AccessibleRange range) {
    if (range.location < 0 || range.length < 0) return std::nullopt;
    const std::optional<TextRead> read = readText(element, true);
    if (!read || range.location + range.length > read->text.size()) return std::nullopt;
    const std::optional<qsizetype> start = fromUtf16(read->text, range.location, read->unit);
    const std::optional<qsizetype> end = fromUtf16(read->text, range.location + range.length, read->unit);
    if (!start || !end) return std::nullopt;
    // The whole text is at hand already: no second transfer for a part of it.
    return read->text.mid(range.location, range.length);
}

namespace {

QDBusMessage statusCall(QDBusConnection& session, const QString& method, const QVariantList& arguments,
                        int timeoutMs) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), kProperties, method);
    request.setArguments(arguments);
    return session.call(request, QDBus::Block, timeoutMs);
}

bool setStatusEnabled(QDBusConnection& session, bool on, int timeoutMs) {
    const QDBusMessage reply = statusCall(session, QStringLiteral("Set"),
                                          {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                                           QVariant::fromValue(QDBusVariant(on))},
                                          timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

void AtSpiAccessibility::enableEnhancedMode(qint64 processId) {
    // The program builds its tree anew: nothing read of it in this capture stands.
    facts_.clear();
    captured_.clear();
    // Programs that build their tree on demand watch one session-wide switch, not a per-program one.
    if (enhancedModeRequested_) return;
    enhancedModeRequested_ = true;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return;
    const QDBusMessage current =
        statusCall(session, QStringLiteral("Get"),
                   {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")}, kEnhancedModeTimeoutMs);
    if (current.type() == QDBusMessage::ReplyMessage &&
        current.arguments().value(0).value<QDBusVariant>().variant().toBool())
        return;  // already on: the user's setting, not ours to change back
    // The bus launcher also writes the desktop's accessibility setting, which outlives us: say
    // so, and set it back when we go.
    if (setStatusEnabled(session, true, kEnhancedModeTimeoutMs)) {
        switchedOn_ = true;
        Logger::info(QStringLiteral("[atspi] switched the desktop's accessibility on for %1").arg(processId));
    }
}

void AtSpiAccessibility::restoreDesktopAccessibility() {
    if (!switchedOn_) return;
    switchedOn_ = false;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected() && setStatusEnabled(session, false, kEnhancedModeTimeoutMs))
        Logger::info(QStringLiteral("[atspi] switched the desktop's accessibility back off"));
    else
        Logger::error(QStringLiteral("[atspi] could not switch the desktop's accessibility back off"));
}

void AtSpiAccessibility::onStateChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.value(0).toString() != QLatin1String("focused")) return;
    const AccessibleElement element{message.service(), message.path()};
    if (arguments.value(1).toInt() == 1) {
        lastFocused_ = element;
    } else if (lastFocused_ && lastFocused_->sameElement(element)) {
        lastFocused_.reset();
    }
}

void AtSpiAccessibility::onFocus(const QDBusMessage& message) {
    lastFocused_ = AccessibleElement{message.service(), message.path()};
}

}  // namespace tv::atspi
