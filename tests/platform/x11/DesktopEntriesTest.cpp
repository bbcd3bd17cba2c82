/*
 * Runs the desktop entry lookup against real files below a temporary directory, and the X11
 * workspace with no display to talk to. Most tests write their files first, build DesktopEntries
 * over a list of those directories and then ask by id, file path or window class. The order of
 * that list is the precedence between directories. One object is also queried across changes on
 * disk, where directory times decide whether it reads again. The base directory test works on
 * process-wide environment variables instead of files.
 */
#include "platform/x11/DesktopEntries.h"
#include "platform/x11/X11Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

// Sits outside the anonymous namespace because GoogleTest finds PrintTo through the namespace of
// the argument's type, and QString is global. Without it a failed comparison would list single
// characters instead of the text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using tv::x11::DesktopEntries;
using tv::x11::DesktopEntry;

namespace {

class DesktopEntriesTest : public ::testing::Test {
protected:
    // Only joins the strings, so it serves for files and folders alike and for paths that must not
    // exist.
    QString dir(const QString& name) { return temp_.path() + u'/' + name; }

    // Creates the parent folders first, since opening a file does not. A failed ASSERT leaves only
    // this helper, not the calling test. The contents are flushed when the QFile goes out of
    // scope, so a lookup after the call reads the complete file.
    void write(const QString& path, const QByteArray& contents) {
        const QString full = dir(path);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // Directory times have a coarse clock; move them on by hand instead of waiting.
    void touchLater(const QString& path, int seconds) {
        const QByteArray native = QFile::encodeName(dir(path));
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        // Counts from the directory's present modification time, so the result differs from what
        // an earlier scan saw even when both changes fell in the same clock tick. The access time
        // is passed back because utime sets both.
        const utimbuf times{st.st_atime, st.st_mtime + seconds};
        ASSERT_EQ(::utime(native.constData(), &times), 0);
    }

    // Turns a missing entry into visible text, so one string comparison covers both found and not
    // found.
    static QString nameOf(const std::optional<DesktopEntry>& entry) { return entry ? entry->name : "<none>"; }
    static QString idOf(const std::optional<DesktopEntry>& entry) { return entry ? entry->id : "<none>"; }

    // Each test gets a fresh fixture and so an empty directory, which is removed with its contents
    // at the end.
    QTemporaryDir temp_;
};

TEST_F(DesktopEntriesTest, FirstDirectoryDecidesAnIdAndHiddenEntriesMaskLowerOnes) {
    write("home/editor.desktop", "[Desktop Entry]\nName=Home Editor\n");
    write("sys/editor.desktop", "[Desktop Entry]\nName=System Editor\n");
    // The hidden entry still claims the id "gone", so the visible file of that name in sys must
    // not show through.
    write("home/gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\n");
    write("sys/gone.desktop", "[Desktop Entry]\nName=Still Here\n");
    // A subfolder becomes part of the id, joined with a dash: kde4/konsole.desktop is
    // "kde4-konsole", and plain "konsole" finds nothing.
    write("sys/kde4/konsole.desktop", "[Desktop Entry]\nName=Konsole\n");
    write("low/only-low.desktop", "[Desktop Entry]\nName=Low\n");
    write("low/readme.txt", "[Desktop Entry]\nName=Not an entry\n");
    write("low/broken.desktop", "Name=No group\n");
    // The directory that does not exist stands before "low", so finding "only-low" proves that a
    // gap in the list does not end the scan.
    DesktopEntries entries({dir("home"), dir("sys"), dir("missing"), dir("low")});

    EXPECT_EQ(nameOf(entries.entry("editor")), "Home Editor");
    EXPECT_EQ(nameOf(entries.entry("gone")), "<none>");
    EXPECT_EQ(nameOf(entries.entry("kde4-konsole")), "Konsole");
    EXPECT_EQ(nameOf(entries.entry("konsole")), "<none>");
    EXPECT_EQ(nameOf(entries.entry("only-low")), "Low");
    EXPECT_EQ(nameOf(entries.entry("readme")), "<none>");
    EXPECT_EQ(nameOf(entries.entry("broken")), "<none>");
    EXPECT_EQ(nameOf(entries.entry("Editor")), "<none>") << "ids are exact";
}

TEST_F(DesktopEntriesTest, ReadsOnlyTheDesktopEntryGroup) {
    write("a/app.desktop",
          "# comment\n"
          "[Desktop Action new]\nName=New Window\nStartupWMClass=ActionClass\n"
          "[Desktop Entry]\n"
          "Name = Text\\sEditor\\\\\r\n"
          "StartupWMClass=EditorWin\n"
          "Hidden=false\n"
          "[X-Other]\nHidden=true\nName=Other\n");
    DesktopEntries entries({dir("a")});
    const auto entry = entries.entry("app");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Text Editor\\");
    EXPECT_EQ(entry->startupWMClass, "EditorWin");
    EXPECT_EQ(idOf(entries.entryForWindowClass("ActionClass", "x")), "<none>");
}

TEST_F(DesktopEntriesTest, OneFileReadsWithTheIdItHasInTheFolders) {
    write("real/sub/app.desktop", "[Desktop Entry]\nType=Application\nName=App\nIcon=app-icon\n");
    write("other/tool.desktop", "[Desktop Entry]\nType=Link\n");
    ASSERT_TRUE(QFile::link(dir("real"), dir("linked")));
    // The folder as the environment names it may be a link; the picked path may be either.
    DesktopEntries entries({dir("linked")});
    // Both spellings of the folder must give "sub-app", which needs links resolved before the
    // paths are compared. A file outside the listed folders has no relative path, so its id is the
    // bare file name, "tool".
    const std::pair<QString, QString> ids[] = {
        {dir("linked/sub/app.desktop"), "sub-app"},
        {dir("real/sub/app.desktop"), "sub-app"},
        {dir("other/tool.desktop"), "tool"},
    };
    for (const auto& [path, id] : ids) EXPECT_EQ(entries.idOfFile(path), id) << path.toStdString();

    const auto app = entries.readFile(dir("real/sub/app.desktop"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, "sub-app");
    EXPECT_EQ(app->type, "Application");
    EXPECT_EQ(app->icon, "app-icon");
    EXPECT_TRUE(app->hasName);
    // This file has no Name, yet reading it directly still gives an entry; hasName lets the caller
    // tell.
    EXPECT_EQ(entries.readFile(dir("other/tool.desktop"))->type, "Link");
    EXPECT_FALSE(entries.readFile(dir("other/none.desktop")));
}

TEST_F(DesktopEntriesTest, LocalizedNameFallsBackFromRegionToLanguageToName) {
    DesktopEntry entry;
    entry.name = "Viewer";
    entry.localizedNames = {{"de_AT", "Betrachter (AT)"}, {"de", "Betrachter"}, {"sr@latin", "Pregledač"}};
    // "de_CH" has no name of its own, so the region is dropped and "de" answers. The encoding in
    // "de_AT.UTF-8" is ignored and the region still counts. A locale without any match, or an
    // empty one, ends at the plain name.
    const std::pair<QString, QString> cases[] = {
        {"de_AT", "Betrachter (AT)"},
        {"de_CH", "Betrachter"},
        {"de", "Betrachter"},
        {"de_AT.UTF-8", "Betrachter (AT)"},
        {"fr_FR", "Viewer"},
        {"C", "Viewer"},
        {"", "Viewer"},
    };
    for (const auto& [locale, expected] : cases)
        EXPECT_EQ(entry.localizedName(locale), expected) << locale.toStdString();
}

TEST_F(DesktopEntriesTest, WindowClassMatchesStartupWMClassBeforeIdsCaseInsensitively) {
    write("a/org.example.Viewer.desktop", "[Desktop Entry]\nName=Viewer\nStartupWMClass=ViewerWin\n");
    write("a/notes.desktop", "[Desktop Entry]\nName=Notes\n");
    // Its id equals a class that another entry claims through StartupWMClass.
    write("a/claimed.desktop", "[Desktop Entry]\nName=Claimed by id\n");
    write("a/org.example.Claimer.desktop", "[Desktop Entry]\nName=Claimer\nStartupWMClass=Claimed\n");
    write("a/chat.desktop", "[Desktop Entry]\nName=Chat\nStartupWMClass=Chat\n");
    // With class "Chat" and instance "crx_chat" both chat files match by StartupWMClass, which is
    // what makes the instance's priority observable.
    write("a/chat-web.desktop", "[Desktop Entry]\nName=Chat Web App\nStartupWMClass=crx_chat\n");
    write("a/hidden-class.desktop", "[Desktop Entry]\nName=H\nStartupWMClass=Ghost\nHidden=true\n");
    DesktopEntries entries({dir("a")});

    struct Case {
        QString windowClass, instance, expectedId;
    } cases[] = {
        {"viewerwin", "main", "org.example.Viewer"},    // StartupWMClass, case-insensitive
        {"Other", "VIEWERWIN", "org.example.Viewer"},   // ... also through the instance
        {"Notes", "notes-bin", "notes"},                // id, case-insensitive
        {"Unknown", "notes", "notes"},                  // ... also through the instance
        {"Claimed", "claimed", "org.example.Claimer"},  // StartupWMClass wins over an id
        {"Chat", "crx_chat", "chat-web"},               // the instance is the more specific name
        {"Ghost", "ghost", "<none>"},
        {"Nothing", "nothing", "<none>"},
        {"", "", "<none>"},
    };
    // The empty row matters because notes.desktop has no StartupWMClass: an empty class must not
    // match an entry that simply lacks one.
    for (const Case& c : cases)
        EXPECT_EQ(idOf(entries.entryForWindowClass(c.windowClass, c.instance)), c.expectedId)
            << c.windowClass.toStdString() << "/" << c.instance.toStdString();
}

TEST_F(DesktopEntriesTest, RebuildsWhenAScannedDirectoryChanges) {
    // Makes home exist before the first scan, so the later change is to a known folder and not the
    // arrival of a new one.
    write("home/.keep", "");
    write("sys/sub/old.desktop", "[Desktop Entry]\nName=Old\n");
    DesktopEntries entries({dir("home"), dir("sys"), dir("later")});
    EXPECT_EQ(nameOf(entries.entry("sub-old")), "Old");
    EXPECT_EQ(nameOf(entries.entry("new")), "<none>");

    // A file in a top directory, a change in a subfolder, a directory that did not exist.
    write("home/new.desktop", "[Desktop Entry]\nName=New\n");
    touchLater("home", 5);
    EXPECT_EQ(nameOf(entries.entry("new")), "New");

    ASSERT_TRUE(QFile::remove(dir("sys/sub/old.desktop")));
    // Removing a file changes the time of its own folder, not of sys above it, so subfolders have
    // to be watched as well.
    touchLater("sys/sub", 5);
    EXPECT_EQ(nameOf(entries.entry("sub-old")), "<none>");

    write("later/late.desktop", "[Desktop Entry]\nName=Late\n");
    // No time needs moving here, because going from missing to present is already a difference.
    EXPECT_EQ(nameOf(entries.entry("late")), "Late");

    // Unchanged directories: a rewritten file in place is not seen until its folder changes.
    write("later/late.desktop", "[Desktop Entry]\nName=Rewritten\n");
    // Truncating and rewriting a file leaves its folder's modification time alone, so the cached
    // name stands.
    EXPECT_EQ(nameOf(entries.entry("late")), "Late");
    touchLater("later", 5);
    EXPECT_EQ(nameOf(entries.entry("late")), "Rewritten");
}

TEST(DesktopEntryDirectories, FollowTheBaseDirectoryVariables) {
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    // qgetenv gives an empty value both for an unset variable and for an empty one; this flag
    // keeps the two apart for the restore.
    const bool hadDirs = qEnvironmentVariableIsSet("XDG_DATA_DIRS");

    qputenv("XDG_DATA_HOME", "/home/u/data");
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(DesktopEntries::defaultDirectories(),
              QStringList(
                  {"/home/u/data/applications", "/usr/local/share/applications", "/usr/share/applications"}));

    qputenv("XDG_DATA_HOME", "relative/data");
    // Relative and empty elements are dropped, and the trailing slash of "/opt/share/" must not
    // produce a double slash. The relative home value above likewise gives way to the default
    // below the home directory.
    qputenv("XDG_DATA_DIRS", "/opt/share/:relative::/usr/share");
    EXPECT_EQ(DesktopEntries::defaultDirectories(),
              QStringList({QDir::homePath() + "/.local/share/applications", "/opt/share/applications",
                           "/usr/share/applications"}));

    qputenv("XDG_DATA_HOME", savedHome);
    if (hadDirs)
        qputenv("XDG_DATA_DIRS", savedDirs);
    else
        qunsetenv("XDG_DATA_DIRS");
}

// The test binaries run offscreen, and no server listens on display 65001.
TEST(X11WorkspaceWithoutDisplay, AnswersNothingButItsOwnIdentity) {
    tv::x11::X11Workspace onQtsDisplay;
    tv::x11::X11Workspace onMissingDisplay(":65001");
    // Having no X display through Qt and failing to connect to a named one must look the same to
    // callers: empty answers, while process id and bundle id need no server.
    for (tv::x11::X11Workspace* workspace : {&onQtsDisplay, &onMissingDisplay}) {
        EXPECT_FALSE(workspace->hasDisplay());
        EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
        EXPECT_TRUE(workspace->applicationsTopmostFirst().isEmpty());
        EXPECT_EQ(workspace->ownProcessId(), QCoreApplication::applicationPid());
        EXPECT_EQ(workspace->ownBundleID(), QString("com.talvaron.app"));
    }
}

}  // namespace
