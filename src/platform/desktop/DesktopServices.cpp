/*
 * Carries out desktop requests through whatever the running session offers. Settings URLs are
 * turned into a list of candidate programs tried in order, and other URLs go to Qt's opener.
 * Revealing a file asks the file manager over D-Bus and falls back to opening the folder, possibly
 * after the call has returned. Sound effects are created on first use and kept for the life of the
 * object.
 */
#include "platform/desktop/DesktopServices.h"

#include "base/Logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QStringList>
#include <memory>

namespace tv {

namespace {

// The settings programs of the common desktops, each with its page argument.
struct SettingsCommand {
    QString program;
    QStringList arguments;
};

// The order is the order of preference: open() stops at the first program that is installed and
// starts. An unknown page gives an empty list, which open() reports as false.
QList<SettingsCommand> settingsCommands(const QString& page) {
    if (page == QLatin1String("accessibility"))
        return {{"gnome-control-center", {"universal-access"}},
                {"systemsettings", {"kcm_access"}},
                {"xfce4-accessibility-settings", {}},
                {"cinnamon-settings", {"universal-access"}},
                {"mate-at-properties", {}}};
    if (page == QLatin1String("sound"))
        return {{"gnome-control-center", {"sound"}},
                {"systemsettings", {"kcm_pulseaudio"}},
                {"pavucontrol", {"--tab=4"}},
                {"cinnamon-settings", {"sound"}},
                {"mate-volume-control", {}}};
    return {};
}

class SessionDesktop final : public DesktopServices {
public:
    bool open(const QUrl& url) override {
        // "settings:sound" has the scheme "settings" and the path "sound", and that path is the
        // page name looked up here.
        if (url.scheme() == QLatin1String("settings")) {
            for (const SettingsCommand& command : settingsCommands(url.path())) {
                const QString path = QStandardPaths::findExecutable(command.program);
                // Success means the program was started; whether it shows the page is not known. A
                // failed start moves on to the next candidate.
                if (!path.isEmpty() && QProcess::startDetached(path, command.arguments)) return true;
            }
            return false;
        }
        return QDesktopServices::openUrl(url);
    }

    bool revealFile(const QString& path) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Worked out now and captured by value, because the answer arrives after this method and
        // its argument are gone.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
        if (!bus.isConnected()) return QDesktopServices::openUrl(folder);
        // Asked without waiting: a file manager that is slow to answer must not stop the window.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [folder](QDBusPendingCallWatcher* w) {
                             if (w->isError()) QDesktopServices::openUrl(folder);
                             w->deleteLater();
                         });
        return true;
    }

    void playSound(const QString& name) override {
        // A new name inserts a null pointer, which the test below fills. Shared pointers are
        // needed because QHash copies its values and a QObject cannot be copied.
        auto& effect = effects_[name];
        if (!effect) {
            effect = std::make_shared<QSoundEffect>();
            effect->setSource(QUrl(QStringLiteral("qrc:/sounds/%1.wav").arg(name.toLower())));
        }
        // Playback goes on after this returns, so the effect has to outlive the call; the hash
        // keeps it.
        effect->play();
    }

private:
    QHash<QString, std::shared_ptr<QSoundEffect>> effects_;
};

}  // namespace

std::unique_ptr<DesktopServices> createDesktopServices() { return std::make_unique<SessionDesktop>(); }

}  // namespace tv
