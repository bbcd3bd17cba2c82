#pragma once

#include <QString>
#include <QUrl>
#include <memory>

namespace tv {

// What the application asks of the desktop: open a file or folder with its default program,
// show a file selected in the file manager, open a page of the desktop's settings, and play
// one of the two feedback sounds.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // A file or folder URL, or one of the settings URLs below. False when nothing took it.
    virtual bool open(const QUrl& url) = 0;
    // The file manager's ShowItems, else its folder opened. Never waits for the answer: true
    // once asked (the folder opens when the file manager declines or does not answer).
    virtual bool revealFile(const QString& path) = 0;
    // "Tink" at the start of a recording, "Pop" at its end.
    virtual void playSound(const QString& name) = 0;

    // Settings pages, opened by open().
    static QUrl accessibilitySettingsURL() { return QUrl(QStringLiteral("settings:accessibility")); }
    static QUrl soundSettingsURL() { return QUrl(QStringLiteral("settings:sound")); }
};

// The desktop of this session: xdg-open, org.freedesktop.FileManager1 and QSoundEffect.
std::unique_ptr<DesktopServices> createDesktopServices();

}  // namespace tv
