#pragma once

#include "platform/dbus/SystemShortcuts.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tv {

// The shortcuts as the object ShortcutsBus::kObjectPath, interface com.talvaron.app.Shortcuts.
// Only callers running as our own user are answered: any other gets
// org.freedesktop.DBus.Error.AccessDenied. Failures of the shortcuts are D-Bus errors named
// after their case, carrying their text. Calls are delivered on this object's (the GUI) thread.
class ShortcutsService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.talvaron.app.Shortcuts")
public:
    // The Unix user of a bus connection ("GetConnectionUnixUser"), none when the bus cannot
    // tell. Tests set their own.
    using CallerUidLookup = std::function<std::optional<uint>(const QDBusConnection& bus, const QString& sender)>;

    explicit ShortcutsService(SystemShortcuts::ActionsSource actions,
                              PreferencesStore& store = PreferencesStore::shared(), QObject* parent = nullptr);
    ~ShortcutsService() override;

    void setCallerUidLookup(CallerUidLookup lookup) { uidLookup_ = std::move(lookup); }
    static std::optional<uint> busCallerUid(const QDBusConnection& bus, const QString& sender);

    // Exports the object on `bus` (the session bus; the application owns the bus name). False
    // with a reason when the path is taken or the bus is not connected.
    bool registerOn(QDBusConnection bus, QString* error = nullptr);

public slots:
    Q_SCRIPTABLE void StartDictation();
    Q_SCRIPTABLE void ToggleDictation(const QString& style);
    Q_SCRIPTABLE void PasteSnippet(const QString& id);
    Q_SCRIPTABLE QString GetLastTranscript();
    Q_SCRIPTABLE tv::SnippetListings Snippets(const QStringList& ids);
    Q_SCRIPTABLE tv::SnippetListings SuggestedSnippets();

private:
    bool callerAllowed();
    void fail(TalvaronIntentError error);

    SystemShortcuts shortcuts_;
    CallerUidLookup uidLookup_;
    std::optional<QDBusConnection> registeredOn_;
};

}  // namespace tv
