/*
 * Keeps a table of hot-key registrations and mirrors it to the desktop's shortcut portal over
 * D-Bus. Registering or unregistering only edits the table and marks it dirty; a zero-delay timer
 * then runs sync(), which creates a session when there is none or binds the whole table to the
 * existing one. Both calls are asynchronous, and state_ keeps a second one from starting while the
 * first is outstanding, so changes made meanwhile wait on the dirty flag. Press and release
 * signals come back with a session handle and a shortcut id, which lead to the table entry whose
 * handler runs.
 */
#include "platform/wayland/PortalHotKeyBackend.h"

#include "base/Logger.h"
#include "platform/x11/X11KeyTable.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QTimer>

#include <X11/Xlib.h>

namespace tv::wayland {

// Marshals to the D-Bus type (sa{sv}). The field order must stay the same as in the reader below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes() {
    // The static's initializer runs at the first call only. Qt has to know both types before a
    // QVariant holding a shortcut list can be sent over D-Bus.
    static const bool once = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    (void)once;
}

// Modifiers come out in the order of the table below, whatever order the chord names them in:
// Shift, Control and F9 give "CTRL+SHIFT+F9". A chord that fails the check, or whose keysym has no
// X11 name, gives an error and no text.
PortalTrigger portalTrigger(const HotKeyChord& chord) {
    if (const std::optional<HotKeyKeyError> error = hotKeyChordError(chord)) return {{}, error};
    const x11::Mapping<x11::Chord> mapped = x11::chordFor(chord.keyCode, chord.modifiers);
    const char* name = XKeysymToString(mapped.value.keysym);
    if (!name) return {{}, HotKeyKeyError::NoKey};
    QString text;
    constexpr std::pair<unsigned, const char*> kModifiers[] = {
        {x11::Mask::Control, "CTRL+"}, {x11::Mask::Mod1, "ALT+"}, {x11::Mask::Shift, "SHIFT+"}, {x11::Mask::Mod4, "LOGO+"}};
    for (const auto& [mask, label] : kModifiers) {
        if (mapped.value.mask & mask) text += QLatin1String(label);
    }
    return {text + QLatin1String(name), std::nullopt};
}

namespace {
const QString kActivated = QStringLiteral("Activated");
const QString kDeactivated = QStringLiteral("Deactivated");
const QString kClosed = QStringLiteral("Closed");
}  // namespace

PortalHotKeyBackend::PortalHotKeyBackend(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), options_(std::move(options)) {
    registerPortalShortcutTypes();
    // These two subscriptions last as long as the object and do not name a session, so entryFor()
    // has to compare the handle in each signal.
    bus_.connect(options_.service, Portal::kObjectPath, kInterface, kActivated, this, SLOT(onActivated(QDBusMessage)));
    bus_.connect(options_.service, Portal::kObjectPath, kInterface, kDeactivated, this,
                 SLOT(onDeactivated(QDBusMessage)));
}

PortalHotKeyBackend::~PortalHotKeyBackend() {
    bus_.disconnect(options_.service, Portal::kObjectPath, kInterface, kActivated, this,
                    SLOT(onActivated(QDBusMessage)));
    bus_.disconnect(options_.service, Portal::kObjectPath, kInterface, kDeactivated, this,
                    SLOT(onDeactivated(QDBusMessage)));
    // Unsubscribing comes before the Close call, so that ending our own session does not come back
    // as onSessionClosed().
    if (!sessionHandle_.isEmpty()) {
        bus_.disconnect(options_.service, sessionHandle_, Portal::kSessionInterface, kClosed, this,
                        SLOT(onSessionClosed(QDBusMessage)));
        closePortalSession(bus_, sessionHandle_, options_.service);
    }
}

QString PortalHotKeyBackend::modifierOnlyError() {
    return QStringLiteral(
        "Modifier-only hot keys do not work on Wayland: the desktop's shortcut portal takes only key combinations. "
        "Choose one such as Ctrl+Space under Preferences > LLM Style.");
}

// With an empty purpose, both the shortcut id and the description are made from the trigger text.
HotKeyBackend::Result PortalHotKeyBackend::registerChord(const HotKeyChord& chord, Handler onKeyDown, Handler onKeyUp) {
    return registerNamedChord({}, chord, std::move(onKeyDown), std::move(onKeyUp));
}

// Success here means only that the chord has a trigger and is in the table. The portal is asked
// later, and its refusal shows up in sessionError() and portalAnswered(), not in this result. A
// chord without a trigger returns id 0 and leaves the table as it was.
HotKeyBackend::Result PortalHotKeyBackend::registerNamedChord(const HotKeyPurpose& purpose, const HotKeyChord& chord,
                                                             Handler onKeyDown, Handler onKeyUp) {
    const PortalTrigger trigger = portalTrigger(chord);
    if (!trigger.ok()) return {0, hotKeyKeyErrorMessage(*trigger.error)};
    Entry entry;
    // The portal tells shortcuts apart by this id alone. Two unnamed registrations of Ctrl+Space
    // become "chord-CTRL+space" and "chord-CTRL+space-2".
    entry.shortcutId = uniqueShortcutId(purpose.id.isEmpty() ? QStringLiteral("chord-") + trigger.text : purpose.id);
    entry.description = purpose.description.isEmpty() ? trigger.text : purpose.description;
    entry.trigger = trigger.text;
    entry.onKeyDown = std::move(onKeyDown);
    entry.onKeyUp = std::move(onKeyUp);
    // Ids count up from 1, which leaves 0 for failures. As the map is sorted by id, walking it
    // gives registration order.
    const int id = nextId_++;
    entries_.emplace(id, std::move(entry));
    scheduleSync();
    return {id, {}};
}

HotKeyBackend::Result PortalHotKeyBackend::watchModifierKey(quint16, ModifierHandler) {
    return {0, modifierOnlyError()};
}

void PortalHotKeyBackend::unregister(int id) {
    // An unknown id, or one already removed, erases nothing and causes no portal call.
    if (entries_.erase(id) > 0) scheduleSync();
}

QString PortalHotKeyBackend::uniqueShortcutId(const QString& wanted) const {
    auto taken = [this](const QString& candidate) {
        for (const auto& [id, entry] : entries_) {
            if (entry.shortcutId == candidate) return true;
        }
        return false;
    };
    QString candidate = wanted;
    // The first holder keeps the plain name, so numbering starts at 2: with "x" and "x-2" taken,
    // the result is "x-3".
    for (int n = 2; taken(candidate); ++n) candidate = wanted + QLatin1Char('-') + QString::number(n);
    return candidate;
}

PortalShortcuts PortalHotKeyBackend::shortcuts() const {
    PortalShortcuts out;
    for (const auto& [id, entry] : entries_) {
        out.append({entry.shortcutId,
                    {{QStringLiteral("description"), entry.description},
                     {QStringLiteral("preferred_trigger"), entry.trigger}}});
    }
    return out;
}

void PortalHotKeyBackend::scheduleSync() {
    // dirty_ says that the table has changed since it was last sent; syncQueued_ says that a timer
    // is already on its way. They are separate because a sync can run and still have to leave the
    // change waiting.
    dirty_ = true;
    if (syncQueued_) return;
    syncQueued_ = true;
    // One call for every change of this event-loop turn (a rebuild unregisters and registers).
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a change made from here on can queue the next turn.
        syncQueued_ = false;
        sync();
    });
}

void PortalHotKeyBackend::sync() {
    // Returning during an outstanding call leaves dirty_ set. After a bind, the answer handler
    // sees it and schedules again; after a successful create, the bind that follows sends the
    // current table anyway.
    if (!dirty_ || state_ == State::Creating || state_ == State::Binding) return;
    // An empty table is bound too, since the portal has to hear that the last shortcut is gone.
    if (state_ == State::Ready) {
        bindShortcuts();
        return;
    }
    if (entries_.empty()) {
        dirty_ = false;
        return;
    }
    createSession();
}

void PortalHotKeyBackend::createSession() {
    // Cleared before shortcuts() takes its snapshot, so any later change marks the table dirty
    // again.
    dirty_ = false;
    state_ = State::Creating;
    PortalRequest::Call call{kInterface, QStringLiteral("CreateSession"), {},
                             {{QStringLiteral("session_handle_token"), kSessionToken},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts())}},
                             options_.createTimeout, options_.service};
    // The request is a child of this object and is destroyed with it without a callback, so the
    // captured pointer is not used after the object is gone.
    pending_ = PortalRequest::start(bus_, std::move(call), [this](const PortalResponse& r) {
        if (!r.ok()) {
            // The entries stay in the table, and the next change that leaves it non-empty tries
            // CreateSession again.
            state_ = State::NoSession;
            failed(QStringLiteral("set up"), r);
            emit portalAnswered();
            return;
        }
        const QVariant handle = r.results.value(QStringLiteral("session_handle"));
        // The handle is accepted as an object path or as a plain string. If neither yields one,
        // the path is worked out from our bus name and the session token.
        sessionHandle_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (sessionHandle_.isEmpty()) sessionHandle_ = sessionTokenPath(bus_, kSessionToken);
        bus_.connect(options_.service, sessionHandle_, Portal::kSessionInterface, kClosed, this,
                     SLOT(onSessionClosed(QDBusMessage)));
        state_ = State::Ready;
        Logger::info(QStringLiteral("Hot keys: desktop portal session %1 with %2 shortcut(s)")
                         .arg(sessionHandle_)
                         .arg(entries_.size()));
        // The portal's own way to bind, after the options some desktops take them from.
        bindShortcuts();
    }, this);
}

// Sends the complete table each time, not the difference. PortalRequest appends the options map as
// the last argument, so it is not among the arguments here.
void PortalHotKeyBackend::bindShortcuts() {
    dirty_ = false;
    state_ = State::Binding;
    PortalRequest::Call call{kInterface, QStringLiteral("BindShortcuts"),
                             {QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariant::fromValue(shortcuts()),
                              QString()},
                             {}, options_.bindTimeout, options_.service};
    pending_ = PortalRequest::start(bus_, std::move(call), [this](const PortalResponse& r) {
        // Ready even after a refusal: the session itself still exists, and the next change binds
        // on it again.
        state_ = State::Ready;
        if (r.ok())
            sessionError_.clear();
        else
            failed(QStringLiteral("bind"), r);
        emit portalAnswered();
        // Picks up changes that sync() passed over while this bind was outstanding.
        if (dirty_) scheduleSync();
    }, this);
}

// `what` is the verb that completes the sentence, "set up" or "bind". Only the default case, a
// timeout or a failed call, has an error text from the request to add.
void PortalHotKeyBackend::failed(const QString& what, const PortalResponse& response) {
    switch (response.outcome) {
        case PortalResponse::Outcome::Cancelled:
            sessionError_ = QStringLiteral("The hot keys were declined in the desktop's shortcut dialog.");
            break;
        case PortalResponse::Outcome::Ended:
            sessionError_ = QStringLiteral("The desktop's shortcut portal could not %1 the hot keys.").arg(what);
            break;
        default:
            sessionError_ = QStringLiteral("The desktop's shortcut portal could not %1 the hot keys: %2")
                                .arg(what, response.error);
            break;
    }
    Logger::error(QStringLiteral("[portal hotkeys] ") + sessionError_);
}

// Expects the session handle and the shortcut id as the first two arguments. Signals for another
// session, or with an id no longer in the table, give null. The pointer is into the map and holds
// until that entry is erased.
PortalHotKeyBackend::Entry* PortalHotKeyBackend::entryFor(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    if (args.size() < 2 || sessionHandle_.isEmpty()) return nullptr;
    if (args.at(0).value<QDBusObjectPath>().path() != sessionHandle_) return nullptr;
    const QString shortcutId = args.at(1).toString();
    for (auto& [id, entry] : entries_) {
        if (entry.shortcutId == shortcutId) return &entry;
    }
    return nullptr;
}

void PortalHotKeyBackend::onActivated(const QDBusMessage& signal) {
    Entry* entry = entryFor(signal);
    // A press while already down is the key's auto-repeat.
    if (!entry || entry->down) return;
    // Set before the handler runs, because the entry may be gone afterwards.
    entry->down = true;
    // A copy: the handler may unregister its own entry.
    const Handler handler = entry->onKeyDown;
    if (handler) handler();
}

void PortalHotKeyBackend::onDeactivated(const QDBusMessage& signal) {
    Entry* entry = entryFor(signal);
    // A release counts only after a recorded press, so the key-up handler does not run on its own.
    if (!entry || !entry->down) return;
    entry->down = false;
    const Handler handler = entry->onKeyUp;
    if (handler) handler();
}

void PortalHotKeyBackend::onSessionClosed(const QDBusMessage& signal) {
    if (signal.path() != sessionHandle_) return;
    bus_.disconnect(options_.service, sessionHandle_, Portal::kSessionInterface, kClosed, this,
                    SLOT(onSessionClosed(QDBusMessage)));
    Logger::error(QStringLiteral("[portal hotkeys] The desktop closed the hot-key session; it is made again at the "
                                 "next change of the hot keys."));
    // Cancelling drops the callback of a bind still in flight, which would otherwise set the state
    // to Ready with no session behind it.
    if (pending_) pending_->cancel();
    sessionHandle_.clear();
    // The table is kept, so the next CreateSession carries the same shortcuts.
    state_ = State::NoSession;
}

}  // namespace tv::wayland
