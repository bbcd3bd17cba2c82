// The Smart Routing pane over the real view model and settings file, with desktop entries in a
// temporary XDG_DATA_HOME and XDG_DATA_DIRS, and the dialogs answered by the fake.
#include "config/LLMCatalog.h"
#include "config/PreferencesFixture.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PaneHost.h"
#include "settings/WindowTestSupport.h"
#include "settings/panes/SettingsPanes.h"
#include "settings/panes/SmartRoutingPane.h"
#include "support/FakeSettingsDialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <memory>

namespace tv {
namespace {

using test::holdKey;
using test::settle;

// Works the Smart Routing pane with real clicks and keys and checks the outcome in the settings
// store and in the row widgets. A test writes desktop entries or stores profiles, show() builds
// the pane over the view model, and addApp() feeds a path through the fake file dialog. Row
// widgets are found by names derived from the stored profile's id, so a test reads the profile
// back from the store before it looks for its row. Icon lookups finish on the thread pool, so
// tests wait for the pool and then settle before they judge icons.
class SmartRoutingPaneTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
        ASSERT_TRUE(temp.isValid());
        savedHome = qgetenv("XDG_DATA_HOME");
        savedDirs = qgetenv("XDG_DATA_DIRS");
        // The data folders are redirected before a view model or pane exists, so the desktop
        // entries of the machine running the test play no part.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("home")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(path("sys")));
        services.dialogs = &dialogs;
    }
    void TearDown() override {
        // Lookups still running are finished and their results delivered while the pane is alive.
        // The pane then goes before the view model it was built on, and the environment is
        // restored after both.
        QThreadPool::globalInstance()->waitForDone();
        settle();
        host.reset();
        vm.reset();
        qputenv("XDG_DATA_HOME", savedHome);
        qputenv("XDG_DATA_DIRS", savedDirs);
        PreferencesFixture::TearDown();
    }

    QString path(const QString& relative) const { return temp.path() + u'/' + relative; }
    // Creates missing parent folders, replaces an existing file and returns the full path, ready
    // to be given as a dialog answer. The file is closed on return, so its contents are on disk by
    // the time the pane reads it.
    QString write(const QString& relative, const QByteArray& contents) {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        return full;
    }

    SmartRoutingPane* show() {
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        auto* pane = dynamic_cast<SmartRoutingPane*>(
            test::showPane(host, PreferencesSection::SmartRouting, *vm, services));
        // This is an EXPECT because a fatal assertion cannot be used in a function that returns a
        // value. On failure the caller receives null.
        EXPECT_NE(pane, nullptr);
        return pane;
    }
    // "Add App…" clicked with the file dialog answering `picked`.
    void addApp(SmartRoutingPane* pane, const std::optional<QString>& picked) {
        // The answer is queued before the click, since the click itself asks the dialog. An empty
        // optional stands for a cancelled dialog.
        dialogs.openAnswers.push_back(picked);
        click(pane->findChild<QPushButton*>("addApp"));
    }
    template <class T = QWidget>
    static T* part(QWidget* pane, const QString& name) {
        return test::find<T>(pane, name);
    }
    // A left click, then what it caused (a row removed by its own button goes).
    static void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::qWait(20);
        settle();
    }
    // Uses the profile's own id, not its application id, so the profile passed in must be the one
    // the row was made for.
    QString rowPart(const AppProfile& profile, const char* suffix) const {
        return SmartRoutingPane::rowName(profile.id) + suffix;
    }

    QTemporaryDir temp;
    QByteArray savedHome, savedDirs;
    test::FakeSettingsDialogs dialogs;
    PaneServices services;
    // Members are destroyed in reverse order, so keeping the view model above the host lets the
    // pane go first even without TearDown.
    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

// The translated name is there to be passed over: the tests expect the plain "Editor" to be stored
// and shown.
const QByteArray kEditor = "[Desktop Entry]\nType=Application\nName=Editor\nName[xx]=Redacteur\nExec=false\n";

TEST_F(SmartRoutingPaneTest, AddsAnApplicationByItsDesktopFileIdAndName) {
    struct Case {
        const char* file;
        QByteArray contents;
        const char* id;
        const char* name;  // stored
        const char* shown;
    };
    // A missing name and an empty one differ. Without a Name line the id is stored as the name, so
    // "nameless" is both; with "Name=" the empty text is stored and only the row shows
    // "(unnamed)".
    const Case cases[] = {
        {"home/applications/org.example.Editor.desktop", kEditor, "org.example.Editor", "Editor", "Editor"},
        // Below a subfolder the id carries the folder, as the focused window reports it.
        {"sys/applications/kde4/term.desktop", "[Desktop Entry]\nType=Application\nName=Terminal\n", "kde4-term",
         "Terminal", "Terminal"},
        {"sys/applications/nameless.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", "nameless",
         "nameless", "nameless"},
        {"sys/applications/blank.desktop", "[Desktop Entry]\nType=Application\nName=\n", "blank", "", "(unnamed)"},
        // Outside the applications folders: the file name.
        {"elsewhere/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n", "tool", "Tool", "Tool"},
    };
    vm = std::make_unique<PreferencesViewModel>();
    // New profiles take the current primary style. Choosing Shape here makes the stored "shape"
    // below come from that choice.
    vm->setPrimaryPresetIdentity(PresetIdentity::builtIn(PolishPreset::Shape));
    SmartRoutingPane* pane = show();
    EXPECT_TRUE(part(pane, "appProfiles.empty")->isVisible());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The entry is written after the pane is shown, so it has to be read when it is picked,
        // not from a list made earlier.
        addApp(pane, write(c.file, c.contents));
        // A refusal would leave the list as it was, and the last profile checked below would then
        // be the previous case's.
        ASSERT_TRUE(dialogs.alerts.isEmpty()) << dialogs.alerts.first().text.toStdString();
        const QList<AppProfile> stored = store.appProfiles();
        ASSERT_FALSE(stored.isEmpty());
        const AppProfile& added = stored.last();
        EXPECT_EQ(added.bundleID, c.id);
        EXPECT_EQ(added.appName, c.name);
        EXPECT_EQ(added.presetStorageKey, "shape");
        EXPECT_FALSE(added.llmSelection.has_value());
        // The view model's list must match the store, order included, after each addition.
        EXPECT_EQ(vm->appProfiles(), stored);
        EXPECT_EQ(part<QLabel>(pane, rowPart(added, ".name"))->accessibleName(), c.shown);
        EXPECT_EQ(part<QLabel>(pane, rowPart(added, ".name"))->toolTip(), c.id);
        EXPECT_EQ(part<QComboBox>(pane, rowPart(added, ".preset"))->currentText(), "Shape");
        EXPECT_EQ(part<QToolButton>(pane, rowPart(added, ".llm"))->text(), "Use global default");
        // Every row's delete shows the same tip; a screen reader hears whose it is.
        EXPECT_EQ(part<QToolButton>(pane, rowPart(added, ".delete"))->toolTip(), "Remove this profile");
        EXPECT_EQ(part<QToolButton>(pane, rowPart(added, ".delete"))->accessibleName(),
                  QStringLiteral("Remove %1 profile").arg(QString::fromUtf8(c.shown)));
    }
    EXPECT_FALSE(part(pane, "appProfiles.empty")->isVisible());

    // The dialog opens on the applications folders, highest precedence first, for entries only.
    ASSERT_FALSE(dialogs.asked.isEmpty());
    EXPECT_EQ(dialogs.asked.first().kind, "open");
    // When this first dialog opened, only the home folder had been created, so the start folders
    // are listed whether or not they exist.
    EXPECT_EQ(dialogs.asked.first().startFolders, QStringList({path("home/applications"), path("sys/applications")}));
    EXPECT_EQ(dialogs.asked.first().filter, "Applications (*.desktop)");

    // Cancelling adds nothing.
    const qsizetype before = store.appProfiles().size();
    addApp(pane, std::nullopt);
    EXPECT_EQ(store.appProfiles().size(), before);
}

TEST_F(SmartRoutingPaneTest, RefusesWhatIsNoApplicationAndAnIdAlreadyListed) {
    struct Case {
        const char* file;
        QByteArray contents;
    };
    // Each entry fails for one reason: a link, no type, hidden, no group header, only an action
    // group, the wrong file extension around a valid entry, and a file that does not exist.
    const Case refused[] = {
        {"sys/applications/site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://a.test\n"},
        {"sys/applications/untyped.desktop", "[Desktop Entry]\nName=Untyped\n"},
        {"sys/applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n"},
        {"sys/applications/nogroup.desktop", "Type=Application\nName=No group\n"},
        {"sys/applications/actions.desktop", "[Desktop Action new]\nType=Application\nName=New\n"},
        {"sys/applications/editor.txt", kEditor},
        {"sys/applications/missing.desktop", {}},
    };
    SmartRoutingPane* pane = show();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.file);
        dialogs.alerts.clear();
        // Empty contents mark the case whose file is not written, so the dialog returns a path to
        // nothing.
        const QString file = c.contents.isEmpty() ? path(c.file) : write(c.file, c.contents);
        addApp(pane, file);
        ASSERT_EQ(dialogs.alerts.size(), 1);
        EXPECT_EQ(dialogs.alerts.first().text, "Couldn't read bundle ID");
        EXPECT_EQ(dialogs.alerts.first().informativeText,
                  QFileInfo(file).fileName() + " doesn't appear to be a standard application entry. Pick a different one.");
        EXPECT_EQ(dialogs.alerts.first().buttons, QStringList{"OK"});
        // A refused pick must leave no partial profile behind.
        EXPECT_TRUE(store.appProfiles().isEmpty());
    }

    // The same id from a second folder is refused too: ids are compared, not files.
    dialogs.alerts.clear();
    // This first pick is accepted and gives the second one an id to collide with.
    addApp(pane, write("home/applications/org.example.Editor.desktop", kEditor));
    ASSERT_EQ(store.appProfiles().size(), 1);
    const QList<AppProfile> before = store.appProfiles();
    // Forgets the notifications from the accepted pick, so that any left at the end would come
    // from the refused one.
    posted.clear();
    addApp(pane, write("sys/applications/org.example.Editor.desktop",
                       "[Desktop Entry]\nType=Application\nName=Other Editor\n"));
    ASSERT_EQ(dialogs.alerts.size(), 1);
    // The alert names the entry just picked, "Other Editor", although the row already listed is
    // called "Editor".
    EXPECT_EQ(dialogs.alerts.first().text, "Other Editor is already in the list");
    EXPECT_EQ(dialogs.alerts.first().informativeText,
              "Each app can have only one Smart Routing profile. Edit the existing row instead.");
    EXPECT_EQ(store.appProfiles(), before);
    EXPECT_TRUE(posted.isEmpty()) << posted.join(',').toStdString();
}

// A solid colour lets a single pixel tell which image ended up in a row.
QByteArray pngOf(int side, QColor color) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(SmartRoutingPaneTest, RowIconsComeFromAPathOrTheIconTheme) {
    // A theme under its own search path: the 48 px image is nearer than the 16 px one.
    write("icons/hicolor/index.theme", "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps,48x48/apps\n");
    write("icons/hicolor/16x16/apps/talvaron-fixture.png", pngOf(16, Qt::red));
    write("icons/hicolor/48x48/apps/talvaron-fixture.png", pngOf(48, Qt::blue));
    const QStringList savedPaths = QIcon::themeSearchPaths();
    // The search paths are global to the process, so the old ones are kept and put back below.
    QIcon::setThemeSearchPaths({path("icons")});
    const QString absolute = write("art/editor.png", pngOf(32, Qt::green));
    write("sys/applications/themed.desktop", "[Desktop Entry]\nType=Application\nName=Themed\nIcon=talvaron-fixture\n");
    write("sys/applications/pathed.desktop", "[Desktop Entry]\nType=Application\nName=Pathed\nIcon=" +
                                                 QFile::encodeName(absolute) + "\n");
    write("sys/applications/plain.desktop", "[Desktop Entry]\nType=Application\nName=Plain\nIcon=no-such-icon\n");
    // The four profiles cover a theme name, an absolute path, an icon name that no theme has, and
    // an application with no desktop entry. Their order decides the indexes used below.
    store.upsertAppProfile(AppProfile::make("themed", "Themed", "minimal"));
    store.upsertAppProfile(AppProfile::make("pathed", "Pathed", "minimal"));
    store.upsertAppProfile(AppProfile::make("plain", "Plain", "minimal"));
    store.upsertAppProfile(AppProfile::make("not.installed", "Gone", "minimal"));
    SmartRoutingPane* pane = show();
    // Restored before the lookups are waited for. The test thus expects the pane to have taken the
    // paths while it was being shown, not to read them from a worker later on.
    QIcon::setThemeSearchPaths(savedPaths);

    QThreadPool::globalInstance()->waitForDone();
    settle();
    const QList<AppProfile> profiles = store.appProfiles();
    // Blue is the 48 px theme image, chosen over the red 16 px one, and green is the file named by
    // its full path.
    const QColor expected[] = {Qt::blue, Qt::green};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(profiles.at(i).bundleID.toStdString());
        AppProfileRow* row = pane->row(profiles.at(i).id);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->hasIcon());
        const QImage shown = part<QLabel>(pane, rowPart(profiles.at(i), ".icon"))->pixmap().toImage();
        // The centre pixel is compared because scaling can blend the edges.
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), expected[i]);
    }
    // An unknown icon name and a missing desktop entry both leave the row without an icon, and
    // neither stops the row from being made.
    for (int i = 2; i < 4; ++i) EXPECT_FALSE(pane->row(profiles.at(i).id)->hasIcon()) << i;
}

TEST_F(SmartRoutingPaneTest, AnIconArrivingAfterItsRowWasDeletedIsDropped) {
    std::promise<void> release;
    // Both rows' lookups wait for the same signal, so the future has to be shared.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::future<void> lookupStarted = started.get_future();
    auto once = std::make_shared<std::once_flag>();
    services.appIcon = [released, &started, once](const QString&) {
        // The callback runs for more than one row, and setting a promise twice throws, so only the
        // first lookup reports its start.
        std::call_once(*once, [&] { started.set_value(); });
        released.wait();
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        return image;
    };
    store.upsertAppProfile(AppProfile::make("org.example.Editor", "Editor", "minimal"));
    store.upsertAppProfile(AppProfile::make("org.example.Other", "Other", "minimal"));
    SmartRoutingPane* pane = show();
    const QList<AppProfile> profiles = store.appProfiles();
    // Deleting the row proves something only while a lookup is in progress, so the test goes on
    // once one has started, and gives up after two seconds.
    ASSERT_EQ(lookupStarted.wait_for(std::chrono::seconds(2)), std::future_status::ready);

    // Deleted with its lookup still running; the other row's lookup waits behind it or beside it.
    click(part(pane, rowPart(profiles.first(), ".delete")));
    // The row is gone at once, without waiting for the blocked lookup.
    EXPECT_EQ(pane->row(profiles.first().id), nullptr);
    EXPECT_EQ(store.appProfiles(), QList<AppProfile>{profiles.last()});

    // From here the lookups can return an image, including one for the row that no longer exists.
    release.set_value();
    QThreadPool::globalInstance()->waitForDone();
    settle();
    AppProfileRow* survivor = pane->row(profiles.last().id);
    ASSERT_NE(survivor, nullptr);
    // The surviving row's icon shows that results are still delivered, so the deleted row's result
    // was dropped on its own.
    EXPECT_TRUE(survivor->hasIcon());
    EXPECT_EQ(store.appProfiles(), QList<AppProfile>{profiles.last()});
}

TEST_F(SmartRoutingPaneTest, ShowingWritesNothingOverValuesNoPickerOffers) {
    // A primary custom style that was deleted, and profiles routed to a deleted style and to an
    // endpoint that is gone.
    const QUuid deleted = QUuid::createUuid();
    // A custom style's key is "custom_" followed by its id without braces. No style with this id
    // is stored, so the picker has no entry for it.
    AppProfile stale = AppProfile::make("org.example.Editor", "Editor", "custom_" + deleted.toString(QUuid::WithoutBraces));
    stale.llmSelection = LLMSelection::endpoint(QUuid::createUuid());
    store.upsertAppProfile(stale);
    vm = std::make_unique<PreferencesViewModel>();
    vm->setPrimaryPresetIdentity(PresetIdentity::custom(deleted));
    // The snapshot is taken after the primary style is set and before the pane is shown, so any
    // difference later is the pane's doing.
    const QString file = settingsFileText();
    posted.clear();

    SmartRoutingPane* pane = show();
    // An index of -1 means nothing is selected. Falling back to the first entry would show a style
    // that is not the stored one, and could write it.
    EXPECT_EQ(part<QComboBox>(pane, "primaryPreset")->currentIndex(), -1);
    EXPECT_EQ(part<QComboBox>(pane, rowPart(stale, ".preset"))->currentIndex(), -1);
    EXPECT_EQ(part<QLabel>(pane, "triggerLine.text")->text(),
              "The selected primary style has no hotkey bound. Routing won't fire until you assign one in LLM Style.");
    EXPECT_TRUE(posted.isEmpty()) << posted.join(',').toStdString();
    EXPECT_EQ(settingsFileText(), file);

    // Picking an entry repairs the profile and keeps its LLM.
    auto* preset = part<QComboBox>(pane, rowPart(stale, ".preset"));
    preset->setFocus(Qt::TabFocusReason);
    holdKey(preset, Qt::Key_Down, {}, 100);  // a closed pop-up steps to the first entry and picks it
    settle();
    EXPECT_EQ(store.appProfiles().first().presetStorageKey, "verbatim");
    // The endpoint is as unknown as the style was, yet choosing a style must not clear it: the two
    // pickers write separate parts of the profile.
    EXPECT_EQ(store.appProfiles().first().llmSelection, stale.llmSelection);
}

TEST_F(SmartRoutingPaneTest, TriggerLineFollowsThePrimaryStylesHotKeyOnly) {
    vm = std::make_unique<PreferencesViewModel>();
    const PresetIdentity shape = PresetIdentity::builtIn(PolishPreset::Shape);
    // Gives Shape an explicit "disabled" binding, so the line has no key to name at the start.
    vm->updatePresetConfig(shape, HotKeyBinding::preset(HotKeyPreset::Disabled));
    vm->setPrimaryPresetIdentity(shape);
    SmartRoutingPane* pane = show();
    auto* text = part<QLabel>(pane, "triggerLine.text");
    EXPECT_TRUE(text->text().startsWith("The selected primary style has no hotkey bound.")) << text->text().toStdString();

    // A key given in another pane, then the style switched off: the line names the key.
    const HotKeyBinding key = HotKeyBinding::custom(49, 0x100000);
    vm->updatePresetConfig(shape, key);
    // The empty arguments leave the key given above in place, and only the enabled flag changes.
    // The line depends on the key alone, so it still names it.
    vm->updatePresetConfig(shape, {}, {}, {}, false);
    settle();
    EXPECT_EQ(text->text(), "Trigger hotkey: " + key.displayName());
}

// Opens the LLM menu with a click and, once it is up, records it and presses these keys in it.
QStringList pickInMenu(QToolButton* button, QList<Qt::Key> keys) {
    QStringList seen;
    // Queued before the click because the click does not return while the menu is open; the timer
    // then fires inside the menu's own loop.
    QTimer::singleShot(0, button, [&] {
        // Polls every 20 ms for up to three seconds. If no menu appears, the returned list is
        // empty and the caller's comparison fails.
        for (int waited = 0; !QApplication::activePopupWidget() && waited < 3000; waited += 20) QTest::qWait(20);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        // A disabled entry is recorded with " [off]", so one list comparison checks the text, the
        // order and whether each entry can be chosen.
        for (QAction* a : menu->actions()) seen << a->text() + (a->isEnabled() ? "" : " [off]");
        // The keys should end with one that closes the menu, such as Return, since the click below
        // returns only after that.
        for (Qt::Key key : keys) holdKey(menu, key, {}, 100);
    });
    QTest::mouseClick(button, Qt::LeftButton);  // the menu runs its own loop until it closes
    settle();
    return seen;
}

TEST_F(SmartRoutingPaneTest, PickersWriteTheProfileAndThePrimaryStyle) {
    store.upsertAppProfile(AppProfile::make("org.example.Editor", "Editor", "minimal"));
    SmartRoutingPane* pane = show();
    // This copy serves to name the row's widgets. It does not follow later changes, so each check
    // reads the profile from the store again.
    const AppProfile profile = store.appProfiles().first();
    auto* llm = part<QToolButton>(pane, rowPart(profile, ".llm"));
    ASSERT_NE(llm, nullptr);

    // Doubao has no key: listed, named as such, and not choosable; the label names the choice.
    const QString local = LLMCatalog::displayName(LLMSelection::fixed(Provider::LocalMLX));
    // The first Down reaches "Use global default", the second the local LLM, and Return picks it.
    const QStringList menu = pickInMenu(llm, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    EXPECT_EQ(menu, QStringList({"Use global default", local,
                                 LLMCatalog::displayName(LLMSelection::fixed(Provider::Doubao)) +
                                     " (not configured) [off]"}));
    EXPECT_EQ(store.appProfiles().first().llmSelection, LLMSelection::fixed(Provider::LocalMLX));
    EXPECT_EQ(llm->toolTip(), local);
    pickInMenu(llm, {Qt::Key_Down, Qt::Key_Return});
    // Picking the global default removes the profile's own choice; it does not store a copy of the
    // current global one.
    EXPECT_FALSE(store.appProfiles().first().llmSelection.has_value());
    EXPECT_EQ(llm->text(), "Use global default");

    // The primary style is stored by its key; existing profiles keep theirs.
    auto* primary = part<QComboBox>(pane, "primaryPreset");
    primary->setFocus(Qt::TabFocusReason);
    holdKey(primary, Qt::Key_Down, {}, 100);
    settle();
    // One step down has to land on the third built-in style, index 2, and what is stored is that
    // style's key, not its position.
    EXPECT_EQ(raw("primaryPresetStorageKey").toString(), PresetIdentity::allBuiltIn().at(2).storageKey());
    EXPECT_EQ(store.appProfiles().first().presetStorageKey, "minimal");
}

TEST_F(SmartRoutingPaneTest, TabVisitsEveryControlInReadingOrder) {
    store.upsertAppProfile(AppProfile::make("org.example.Editor", "Editor", "minimal"));
    SmartRoutingPane* pane = show();
    // A row added later comes before the button, not after it.
    addApp(pane, write("sys/applications/term.desktop", "[Desktop Entry]\nType=Application\nName=Terminal\n"));
    QStringList expected{"primaryPreset"};
    for (const AppProfile& p : store.appProfiles())
        expected << rowPart(p, ".preset") << rowPart(p, ".llm") << rowPart(p, ".delete");
    expected << "addApp";
    // One primary picker, three controls for each of two rows and the add button make eight.
    ASSERT_EQ(expected.size(), 8);

    // The start widget counts as the first visit, so seven presses of Tab cover all eight. The
    // names are joined so that a failure prints the whole order.
    EXPECT_EQ(test::tabVisits(part(pane, expected.first()), expected.size() - 1).join(' ').toStdString(),
              expected.join(' ').toStdString());
}

}  // namespace
}  // namespace tv
