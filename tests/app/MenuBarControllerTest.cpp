/*
 * Drives the tray menu's controller without a tray: the tests set a status, an error, transcripts
 * or preferences, then read the resulting QMenu as a list of titles and trigger its actions
 * directly. Transcripts come from a list the test edits, and the effects land in two recorders,
 * one for calls to the action handler and one for what the desktop was asked to open or reveal.
 * Changes to the list or the preferences show once the menu is built again, which `rebuilt()` does
 * before handing the menu over. Icons and text shortening are checked through functions that need
 * no menu.
 */
#include "shell/MenuBarController.h"

#include "config/PreferencesStore.h"
#include "shell/HotKeyBinding.h"

#include "config/PreferencesFixture.h"
#include "support/FakeAppServices.h"

#include "history/AudioArchive.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tv::test {
namespace {

// The controller keeps a pointer to this source, so a test edits `list` in place and then has the
// menu built again.
class Recent final : public RecentTranscriptSource {
public:
    QList<HistoryEntry> list;
    QList<HistoryEntry> entries() const override { return list; }
};

// Writes every call down as text, with its argument after a colon where one matters. Comparing the
// whole list checks which calls came, their order and that there were no others.
class Handler final : public QObject, public MenuBarActionHandler {
public:
    QStringList calls;
    void openPreferences() override { calls << "openPreferences"; }
    void openOnboarding() override { calls << "openOnboarding"; }
    void openArchiveDirectory() override { calls << "openArchiveDirectory"; }
    void openVocabularyFile() override { calls << "openVocabularyFile"; }
    void openSmartCorrectionsFile() override { calls << "openSmartCorrectionsFile"; }
    void openWordReplacementsFile() override { calls << "openWordReplacementsFile"; }
    void openSearchHistoryWindow() override { calls << "openSearchHistoryWindow"; }
    void copyHistoryEntry(const HistoryEntry& e) override { calls << "copy:" + e.text; }
    void clearHistory() override { calls << "clearHistory"; }
    void selectModel(ModelChoice m) override { calls << "model:" + rawValue(m); }
    void selectASRProvider(Provider p) override { calls << "asr:" + rawValue(p); }
    void selectLLMProvider(Provider p) override { calls << "llm:" + rawValue(p); }
    // The id is not recorded, so this entry shows only that the call was made.
    void selectLLMEndpoint(const QUuid&) override { calls << "endpoint"; }
    void injectSnippet(const Snippet& s) override { calls << "snippet:" + s.body; }
    void toggleLaunchAtLogin() override { calls << "toggleLaunchAtLogin"; }
    void showLastError() override { calls << "showLastError"; }
};

// The fixed time gives each entry the menu prefix "09:05  ", which the tests search for and count.
// Without `audio` the entry has no recording; with it, the value is a file name in the archive
// folder.
HistoryEntry entry(const QString& text, std::optional<QString> audio = std::nullopt) {
    return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 4), QTime(9, 5)), text, std::nullopt, audio, std::nullopt};
}

QStringList titles(const QMenu* menu) {
    QStringList out;
    // Separators have no text of their own, so they are written as "---" to keep their place in
    // the comparison.
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

// Gives the first action whose text starts with `prefix`, or null. Matching the start lets a test
// leave out a tail that varies, such as a model's name.
QAction* find(const QMenu* menu, const QString& prefix) {
    for (QAction* a : menu->actions())
        if (a->text().startsWith(prefix)) return a;
    return nullptr;
}

class MenuBarControllerTest : public PreferencesFixture {
protected:
    Recent recent;
    FakeDesktop desktop;
    Handler handler;
    // Declared last because it takes the addresses of the members above. It is then also destroyed
    // first, while they still exist.
    MenuBarController controller{&recent, nullptr, &desktop};

    void SetUp() override {
        PreferencesFixture::SetUp();
        // The same object is passed twice, once as the QObject and once as the handler interface;
        // it derives from both.
        controller.setActionHandler(&handler, &handler);
    }
    // Builds the menu from the current list, status and preferences. Use this after changing data
    // the controller is not told about.
    QMenu* rebuilt() {
        controller.rebuildMenu();
        return controller.menu();
    }
};

TEST_F(MenuBarControllerTest, StatusAndErrorLine) {
    controller.render(AppStatus::Recording);
    EXPECT_EQ(controller.toolTip(), QStringLiteral("Talvaron: Recording..."));
    // The detail text takes the place of the status's own wording, so the first line reads
    // "Working".
    controller.render(AppStatus::Transcribing, QStringLiteral("Working"));
    EXPECT_EQ(titles(rebuilt()).first(), QStringLiteral("Talvaron \u2014 Working"));

    controller.setLastError(QStringLiteral("Disk full."));
    // Setting an error also changes the status, so no separate render is needed.
    EXPECT_EQ(controller.status(), AppStatus::Error);
    QAction* line = find(rebuilt(), QStringLiteral("\u26A0 Disk full."));
    ASSERT_TRUE(line);
    // Stands for the user's click. An error without a link goes to the handler, which shows it.
    line->trigger();
    EXPECT_EQ(handler.calls, QStringList{"showLastError"});

    // With a link, the line says that a click opens Settings, and the click goes to the desktop
    // services instead of the handler.
    controller.setLastError(QStringLiteral("No access."), DesktopServices::accessibilitySettingsURL());
    find(rebuilt(), QStringLiteral("\u26A0 No access. (click to open Settings)"))->trigger();
    EXPECT_EQ(desktop.opened, QList<QUrl>{DesktopServices::accessibilitySettingsURL()});
}

TEST_F(MenuBarControllerTest, RecentTranscriptsSection) {
    struct Case {
        int entries;
        int shownItems;
        bool more;
    };
    // The main menu holds up to five transcripts. With 7 entries it shows 5, and "More..." takes
    // the other 2. With 3 there is no "More...", and with none a placeholder line stands in.
    for (const Case& c : {Case{0, 0, false}, Case{3, 3, false}, Case{7, 5, true}}) {
        recent.list.clear();
        for (int i = 0; i < c.entries; ++i) recent.list.append(entry(QStringLiteral("text %1").arg(i)));
        const QStringList t = titles(rebuilt());
        EXPECT_EQ(t.filter(QStringLiteral("09:05  ")).size(), c.shownItems) << c.entries;
        EXPECT_EQ(t.contains(QStringLiteral("No recent transcripts")), c.entries == 0);
        // "Clear History" appears in one place only: at the end of the main list while everything
        // fits there, otherwise at the end of the "More..." submenu. With nothing to clear it is
        // absent.
        EXPECT_EQ(t.contains(QStringLiteral("Clear History")), c.entries > 0 && !c.more);
        QAction* more = find(controller.menu(), QStringLiteral("More..."));
        ASSERT_EQ(more != nullptr, c.more);
        if (more) {
            // The submenu goes on where the main list stopped: "text 0" to "text 4" are outside,
            // so it begins with "text 5".
            EXPECT_EQ(titles(more->menu()), (QStringList{"09:05  text 5", "09:05  text 6", "---", "Clear History"}));
        }
    }
}

// Each recent transcript is a submenu: tray menus on many panels deliver no modifier with a
// click and show no tooltips, so copy and reveal are items of their own.
TEST_F(MenuBarControllerTest, RecentTranscriptSubmenusCopyAndRevealTheRecording) {
    QDir().mkpath(AudioArchive::defaultDirectory());
    const QString wav = *AudioArchive::recordingPath(QStringLiteral("a.wav"));
    QFile file(wav);
    // Revealing needs a file that exists, but its content does not matter, so an empty one will
    // do.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The three kinds of entry: a recording on disk, no recording at all, and a recording named in
    // the history whose file is gone.
    recent.list = {entry(QStringLiteral("with audio"), QStringLiteral("a.wav")), entry(QStringLiteral("plain")),
                   entry(QStringLiteral("audio gone"), QStringLiteral("gone.wav"))};
    QMenu* menu = rebuilt();
    EXPECT_TRUE(titles(menu).contains(QStringLiteral("Recent Transcripts")));
    QMenu* withAudio = find(menu, QStringLiteral("09:05  with audio"))->menu();
    QMenu* plain = find(menu, QStringLiteral("09:05  plain"))->menu();
    ASSERT_TRUE(withAudio && plain);
    EXPECT_EQ(titles(withAudio), (QStringList{"Copy", "Reveal Audio"}));
    EXPECT_EQ(titles(plain), QStringList{"Copy"});

    find(withAudio, QStringLiteral("Copy"))->trigger();
    find(withAudio, QStringLiteral("Reveal Audio"))->trigger();
    // An entry whose file is gone still offers "Reveal Audio", but triggering it reveals nothing:
    // the list checked below holds only the existing recording.
    find(find(menu, QStringLiteral("09:05  audio gone"))->menu(), QStringLiteral("Reveal Audio"))->trigger();
    // Only the copy goes through the handler; revealing is asked of the desktop directly.
    EXPECT_EQ(handler.calls, QStringList{"copy:with audio"});
    EXPECT_EQ(desktop.revealed, QStringList{wav});
    // The archive folder is not a temporary folder of this test, so the file is removed by hand.
    QFile::remove(wav);
}

// The menu is kept whole without being opened: a host may read it before (or without) asking
// it to open.
TEST_F(MenuBarControllerTest, MenuIsCurrentWithoutBeingOpened) {
    // No test code calls rebuildMenu on this one, so whatever its menu shows comes from the
    // constructor and from the calls below.
    MenuBarController fresh{&recent, nullptr, &desktop};
    EXPECT_EQ(titles(fresh.menu()).first(), QStringLiteral("Talvaron \u2014 Loading model..."));
    EXPECT_TRUE(titles(fresh.menu()).contains(QStringLiteral("Quit Talvaron")));

    // Changing the list tells the controller nothing; the render that follows is what brings the
    // new transcript into the menu.
    recent.list = {entry(QStringLiteral("new text"))};
    fresh.render(AppStatus::Ready);
    EXPECT_EQ(titles(fresh.menu()).first(), QStringLiteral("Talvaron \u2014 Ready"));
    EXPECT_TRUE(find(fresh.menu(), QStringLiteral("09:05  new text")));
    fresh.render(AppStatus::Downloading, QStringLiteral("Downloading model... 40%"));
    // Same status, new detail: the title must still follow, or the progress would stop at 40%.
    fresh.render(AppStatus::Downloading, QStringLiteral("Downloading model... 41%"));
    EXPECT_EQ(titles(fresh.menu()).first(), QStringLiteral("Talvaron \u2014 Downloading model... 41%"));
    fresh.recordError(QStringLiteral("Paste failed."));
    EXPECT_TRUE(find(fresh.menu(), QStringLiteral("\u26A0 Paste failed.")));
}

// Without a theme icon the bundled mask is drawn in the given colour (the palette's text), so a
// dark desktop gets a light icon; with one, the theme's symbolic icon goes by name, and for the
// ready state our own installed one comes first.
TEST_F(MenuBarControllerTest, StatusIconFollowsThePaletteOrTheTheme) {
    // Theme name and search paths belong to the whole process, so they are saved here and put back
    // at the end for the tests that follow.
    const QString savedTheme = QIcon::themeName();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    QTemporaryDir themes;
    const QString theme = themes.path() + QStringLiteral("/tvtest");
    // The index below lists two folders, but only this one exists for now. Our own icon's folder
    // is added later, so the ready state first has no themed icon and then has one.
    QDir().mkpath(theme + QStringLiteral("/scalable/status"));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=tvtest\nDirectories=scalable/status,symbolic/apps\n\n"
                "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
                "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    QFile icon(theme + QStringLiteral("/scalable/status/dialog-warning-symbolic.svg"));
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" height=\"16\"/></svg>");
    icon.close();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("tvtest"));

    // The theme has this icon, so it is used by name and the colour plays no part.
    EXPECT_EQ(MenuBarController::statusIcon(AppStatus::Error, Qt::white).name(),
              QStringLiteral("dialog-warning-symbolic"));
    // The theme has nothing for the ready state yet, so the bundled mask is drawn. White and black
    // are the two extremes of lightness, 255 and 0.
    for (const QColor color : {QColor(Qt::white), QColor(Qt::black)}) {
        const QImage image = MenuBarController::statusIcon(AppStatus::Ready, color).pixmap(22, 22).toImage();
        ASSERT_FALSE(image.isNull());
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 128) continue;  // edges lose precision to premultiplying
                ++drawn;
                // Every solid pixel must have nearly the given lightness: for white 252 to 255,
                // for black 0 to 3.
                EXPECT_LE(std::abs(pixel.lightness() - color.lightness()), 3) << x << "," << y;
            }
        // The loop would also pass on an image with no solid pixel at all, so at least one must
        // have been seen.
        EXPECT_GT(drawn, 0) << qPrintable(color.name());
    }

    QDir().mkpath(theme + QStringLiteral("/symbolic/apps"));
    // The drawing is the same as the warning icon's; only the file name matters, since the check
    // below goes by name.
    ASSERT_TRUE(QFile::copy(icon.fileName(), theme + QStringLiteral("/symbolic/apps/com.talvaron.app-symbolic.svg")));
    QIcon::setThemeSearchPaths({themes.path()});  // drops what the theme look-ups cached
    EXPECT_EQ(MenuBarController::statusIcon(AppStatus::Ready, Qt::white).name(),
              QStringLiteral("com.talvaron.app-symbolic"));
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

// The start-up check passes on the bundled icons and would not on icons that draw nothing, which is
// how every SVG comes out without Qt's SVG plugins.
TEST_F(MenuBarControllerTest, BundledIconsDrawAndBlankOnesAreNot) {
    // An empty text means that no problem was found.
    EXPECT_EQ(bundledIconsProblem(), QString());
    QTemporaryDir dir;
    const QString blank = dir.filePath(QStringLiteral("blank.svg"));
    QFile file(blank);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A well-formed icon whose only shape is fully transparent: it loads without error and still
    // draws nothing, so only a look at the pixels can tell.
    file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
               "<rect width=\"16\" height=\"16\" fill-opacity=\"0\"/></svg>");
    file.close();
    struct Case {
        QString path;
        bool visible;
    };
    // A missing file does not fail when the QIcon is made either, so it must be caught the same
    // way as the blank one.
    for (const Case& c : {Case{QStringLiteral(":/icons/%1.svg").arg(symbolName(AppStatus::Ready)), true},
                          Case{blank, false}, Case{dir.filePath(QStringLiteral("missing.svg")), false}})
        EXPECT_EQ(drawsVisibly(QIcon(c.path)), c.visible) << qPrintable(c.path);
}

TEST_F(MenuBarControllerTest, TruncationCountsWhatTheUserSees) {
    // Thirty characters as the user sees them but 31 UTF-16 units, since the emoji takes two. A
    // count of QString units would wrongly shorten it at a limit of 30.
    const QString thirty = QString(29, QLatin1Char('a')) + QStringLiteral("\U0001F600");
    struct Case {
        QString in;
        QString out;
    };
    // The limit applies to the text kept, and the dots come on top: 31 visible characters become
    // 30 plus "...". In the last case the e and its combining accent count as one, the 30th, so
    // the cut falls after the accent and never between the two. A line break becomes a space, as a
    // menu item has one line.
    for (const Case& c : {Case{thirty, thirty},
                          Case{thirty + "b", thirty + "..."},
                          Case{QStringLiteral("two\nlines"), QStringLiteral("two lines")},
                          Case{QString(29, QLatin1Char('a')) + QStringLiteral("e\u0301xyz"),
                               QString(29, QLatin1Char('a')) + QStringLiteral("e\u0301...")}})
        EXPECT_EQ(MenuBarController::truncatedForMenu(c.in, 30), c.out) << c.in.toStdString();

    // The tooltip has a larger limit of 200: of the 250 characters, 200 stay and the dots follow.
    const Snippet longBody = Snippet::make("", QString(250, QLatin1Char('x')));
    EXPECT_EQ(MenuBarController::snippetTooltip(longBody), QString(200, QLatin1Char('x')) + "...");
    EXPECT_EQ(MenuBarController::snippetTooltip(Snippet::make("n", "")), QStringLiteral("(empty body)"));
}

TEST_F(MenuBarControllerTest, HotKeyLinesAndSnippets) {
    PreferencesStore& store = PreferencesStore::shared();
    const auto minimal = PresetIdentity::builtIn(PolishPreset::Minimal);
    const auto edit = PresetIdentity::builtIn(PolishPreset::Edit);
    // Edit gets a key but is switched off, so it must not be listed: a line needs both a binding
    // and an enabled preset.
    store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::ControlSpace).rawString(), edit);
    store.setPresetEnabled(false, edit);
    QStringList t = titles(rebuilt());
    // This test has not set a key for Minimal, so the line shows the preset's default binding and
    // trigger style.
    EXPECT_TRUE(t.contains(QStringLiteral("Minimal: Right Super \u00B7 Single tap (toggle)"))) << t.join("|").toStdString();
    EXPECT_TRUE(t.filter(QStringLiteral("Edit:")).isEmpty());

    // With these two unbound and Edit still switched off, no usable hot key is left and the hint
    // takes the place of the lines. Edit's stored key does not count.
    store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::Disabled).rawString(), minimal);
    store.setHotKeyText(HotKeyBinding::preset(HotKeyPreset::Disabled).rawString(),
                        PresetIdentity::builtIn(PolishPreset::MinimalTranslate));
    t = titles(rebuilt());
    EXPECT_TRUE(t.contains(QStringLiteral("No hotkeys bound. See Preferences > LLM Style.")));

    // A snippet without a title still needs something to click, so the menu shows "(untitled)".
    // The recorded call carries the body, which proves that the right snippet was passed on.
    store.setSnippets({Snippet::make("", "Body one")});
    QAction* snippets = find(rebuilt(), QStringLiteral("Snippets"));
    ASSERT_TRUE(snippets && snippets->menu());
    QAction* item = find(snippets->menu(), QStringLiteral("(untitled)"));
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_EQ(handler.calls, QStringList{"snippet:Body one"});
}

TEST_F(MenuBarControllerTest, SpeechMenuGreysOutUnconfiguredProviders) {
    // The title ends in the model's name after the dot, so only the part before it is compared.
    QAction* asr = find(rebuilt(), QStringLiteral("ASR: Local Whisper \u00B7 "));
    ASSERT_TRUE(asr && asr->menu());
    QAction* deepgram = find(asr->menu(), QStringLiteral("Deepgram"));
    ASSERT_TRUE(deepgram);
    // A provider without its settings stays in the list, so the user can see that it exists, but
    // says why it cannot be chosen and is disabled.
    EXPECT_EQ(deepgram->text(), QStringLiteral("Deepgram (not configured)"));
    EXPECT_FALSE(deepgram->isEnabled());
    // The mark is on the provider in use, the same one the title above names.
    EXPECT_TRUE(find(asr->menu(), QStringLiteral("Local Whisper"))->isChecked());
    EXPECT_TRUE(find(asr->menu(), QStringLiteral("Whisper Model")));
}

}  // namespace
}  // namespace tv::test
