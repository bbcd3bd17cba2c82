#pragma once

#include "platform/GlobalHotKeys.h"
#include "platform/wayland/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <map>
#include <optional>

namespace tv::wayland {

// One shortcut as the GlobalShortcuts portal takes it: (id, {description, preferred_trigger}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
    friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};
using PortalShortcuts = QList<PortalShortcut>;
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);
void registerPortalShortcutTypes();

// A stored chord in the portal's trigger syntax (modifiers CTRL, ALT, SHIFT, LOGO, then the key's
// keysym name: "CTRL+space", "CTRL+ALT+F9", "Escape"), or why it has none.
struct PortalTrigger {
    QString text;
    std::optional<HotKeyKeyError> error;
    bool ok() const { return !error; }
};
PortalTrigger portalTrigger(const HotKeyChord& chord);

// Hot keys through org.freedesktop.portal.GlobalShortcuts: one session (session_handle_token
// "talvaron", so the desktop remembers the user's triggers from run to run) holding every
// registered chord as a shortcut whose id is the registration's purpose and whose preferred
// trigger is the stored chord. The first registrations of an event-loop turn create the session
// with them (some desktops register shortcuts only from CreateSession's options) and bind them;
// every later change binds the whole set again, once per turn, so adding and removing Esc never
// loses the others. Activated and Deactivated call the key-down and key-up handlers. Modifier
// keys alone are no shortcut there: watching one fails with a sentence saying so.
// Everything runs on the GUI thread; nothing blocks.
class PortalHotKeyBackend : public QObject, public HotKeyBackend {
    Q_OBJECT
public:
    static inline const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    static inline const QString kSessionToken = QStringLiteral("talvaron");

    struct Options {
        QString service = Portal::kService;
        std::chrono::milliseconds createTimeout = Portal::kQuickTimeout;
        // Binding may show the user a dialog.
        std::chrono::milliseconds bindTimeout = Portal::kDialogTimeout;
    };

    explicit PortalHotKeyBackend(QDBusConnection bus, Options options, QObject* parent = nullptr);
    explicit PortalHotKeyBackend(QDBusConnection bus, QObject* parent = nullptr)
        : PortalHotKeyBackend(std::move(bus), Options{}, parent) {}
    ~PortalHotKeyBackend() override;

    Result registerChord(const HotKeyChord& chord, Handler onKeyDown, Handler onKeyUp) override;
    Result registerNamedChord(const HotKeyPurpose& purpose, const HotKeyChord& chord, Handler onKeyDown,
                              Handler onKeyUp) override;
    Result watchModifierKey(quint16 keyCode, ModifierHandler handler) override;
    void unregister(int id) override;

    // The sentence watchModifierKey fails with.
    static QString modifierOnlyError();

    // The session handle once the portal has made the session; empty before.
    QString sessionHandle() const { return sessionHandle_; }
    // What last went wrong with the session (a refusal, a portal that did not answer); empty
    // while all is well.
    QString sessionError() const { return sessionError_; }
    // The set as it is sent to the portal, in registration order.
    PortalShortcuts shortcuts() const;

signals:
    // The portal answered a CreateSession or BindShortcuts, or gave up on it.
    void portalAnswered();

private slots:
    void onActivated(const QDBusMessage& signal);
    void onDeactivated(const QDBusMessage& signal);
    void onSessionClosed(const QDBusMessage& signal);

private:
    struct Entry {
        QString shortcutId;
        QString description;
        QString trigger;
        Handler onKeyDown;
        Handler onKeyUp;
        bool down = false;
    };
    enum class State { NoSession, Creating, Ready, Binding };

    void scheduleSync();
    void sync();
    void createSession();
    void bindShortcuts();
    void failed(const QString& what, const PortalResponse& response);
    Entry* entryFor(const QDBusMessage& signal);
    QString uniqueShortcutId(const QString& wanted) const;

    QDBusConnection bus_;
    Options options_;
    std::map<int, Entry> entries_;
    int nextId_ = 1;
    State state_ = State::NoSession;
    bool dirty_ = false;
    bool syncQueued_ = false;
    QString sessionHandle_;
    QString sessionError_;
    QPointer<PortalRequest> pending_;
};

}  // namespace tv::wayland

Q_DECLARE_METATYPE(tv::wayland::PortalShortcut)
Q_DECLARE_METATYPE(tv::wayland::PortalShortcuts)
