#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv::x11 {

// The parts of an application's .desktop file that name it.
struct DesktopEntry {
    QString id;  // "org.example.App", or "kde4-app" for applications/kde4/app.desktop
    QString name;
    QHash<QString, QString> localizedNames;  // Name[de_AT] under "de_AT"
    QString startupWMClass;
    QString type;  // "Application", "Link", "Directory"
    QString icon;  // an icon-theme name or an absolute path
    bool hasName = false;  // a Name key was present, also when empty

    // Name[ll_CC], then Name[ll], then Name, for a locale name such as "de_AT" (an encoding or
    // modifier after it is ignored).
    QString localizedName(const QString& localeName) const;
};

// The installed applications' desktop entries, indexed the first time they are asked for and again
// whenever one of the scanned directories changed its modification time.
class DesktopEntries {
public:
    // The applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS.
    DesktopEntries();
    // These applications folders, highest precedence first.
    explicit DesktopEntries(QStringList directories);

    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's (default /usr/local/share:/usr/share);
    // relative paths are ignored, as the base-directory rules ask.
    static QStringList defaultDirectories();
    const QStringList& directories() const { return directories_; }

    // The id a .desktop file has in these folders: its path below the first folder holding it,
    // '/' read as '-', without ".desktop"; the file name without ".desktop" outside them.
    QString idOfFile(const QString& path) const;
    // One file's [Desktop Entry] group with that id, read and never run; none when the file
    // cannot be read, has no such group or is hidden.
    std::optional<DesktopEntry> readFile(const QString& path) const;

    // The entry with exactly this id (without ".desktop").
    std::optional<DesktopEntry> entry(const QString& id);
    // The entry a window of this WM_CLASS belongs to: StartupWMClass equal to the instance, then
    // to the class; else an id equal to the class, then to the instance. All case-insensitive.
    std::optional<DesktopEntry> entryForWindowClass(const QString& windowClass, const QString& instance);

private:
    void refreshIfChanged();
    void rebuild();
    void scan(const QString& top, const QString& dir, const QString& idPrefix, int depth,
              QStringList* visited);

    QStringList directories_;
    bool built_ = false;
    // Every directory read in the last scan (also the missing top-level ones, as invalid times).
    QHash<QString, QDateTime> modified_;
    QHash<QString, std::optional<DesktopEntry>> byId_;  // hidden or unreadable entries hold an id too
    QHash<QString, QString> idByFoldedId_;
    QHash<QString, QString> idByFoldedWMClass_;
};

}  // namespace tv::x11
