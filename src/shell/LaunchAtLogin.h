#pragma once

#include "config/PreferencesStore.h"

#include <QString>

namespace tv {

enum class LoginItemStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

// Where the login item lives. The desktop's autostart folder is the real one.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    // False with a description in *error when the system refused.
    virtual bool registerItem(QString* error) = 0;
    virtual bool unregisterItem(QString* error) = 0;
    // False when the registered item starts another copy of the program (a build tree's, say).
    virtual bool startsThisCopy() const { return true; }
};

// $XDG_CONFIG_HOME/autostart/com.talvaron.app.desktop, started by the desktop at login.
// Enabled while the file is there and not hidden; "not found" when the executable it names is gone.
class XdgAutostartService : public LoginItemService {
public:
    // The executable defaults to frontEndFor() the running program.
    explicit XdgAutostartService(QString executable = {});
    static QString filePath();
    // The `talvaron` that starts the application at applicationPath: beside it (a build tree) or
    // in the installed layout's bin folder; the application itself when neither is there.
    static QString frontEndFor(const QString& applicationPath);

    LoginItemStatus status() const override;
    bool registerItem(QString* error) override;
    bool unregisterItem(QString* error) override;
    bool startsThisCopy() const override;

private:
    QString program() const;

    QString executable_;
};

namespace LaunchAtLogin {

LoginItemService& defaultService();

// An item that starts another copy (a build tree's) is not this copy's: enabling replaces it.
bool isApplied(const LoginItemService& service = defaultService());
// Brings the login item to the wanted state. The "launchAtLogin" setting is written only after a
// change succeeded; a refusal is logged and returns false, with the system's reason in *error.
bool setEnabled(bool enabled, LoginItemService& service = defaultService(),
                PreferencesStore& store = PreferencesStore::shared(), QString* error = nullptr);
QString statusDescription(const LoginItemService& service = defaultService());

}  // namespace LaunchAtLogin

}  // namespace tv
