#include "settings/panes/SettingsPanes.h"

#include "app/AudioDeviceManager.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"

#include "config/PreferencesFixture.h"
#include "settings/PaneHost.h"
#include "settings/WindowTestSupport.h"
#include "support/FakeAppServices.h"
#include "support/FakeAudioCapture.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

using test::holdKey;
using test::settle;
using test::typeText;

// A login item whose state the test sets; a registration enables it unless it is refused.
class ScriptedLoginItem : public LoginItemService {
public:
    LoginItemStatus status() const override { return state; }
    bool registerItem(QString* error) override {
        // A non-empty refusal fails the call and leaves the state as it was. The text is written
        // through the pointer without a null check, so callers must pass a valid one.
        if (!refusal.isEmpty()) {
            *error = refusal;
            return false;
        }
        state = LoginItemStatus::Enabled;
        return true;
    }
    // Succeeds from any state; the refusal text affects registration alone, and the error argument
    // is left untouched.
    bool unregisterItem(QString*) override {
        state = LoginItemStatus::NotRegistered;
        return true;
    }
    // Tests also write this directly to play a change made outside the pane. Nothing is signalled,
    // so a reader notices it at its next call of status().
    LoginItemStatus state = LoginItemStatus::NotRegistered;
    QString refusal;
};

// The real device manager as the view model reads it.
class ManagerMicrophones final : public MicrophoneChoices {
public:
    // The fixture keeps its own pointer to the same capture, so inputs it sets later reach the
    // manager at the next refresh. The rescan test relies on this to plug in a headset.
    explicit ManagerMicrophones(std::shared_ptr<test::FakeAudioCapture> capture) : manager(std::move(capture)) {}
    void refresh() override { manager.refresh(); }
    std::vector<AudioInputInfo> devices() const override { return manager.devices(); }
    QString selectedDeviceName() const override { return manager.selectedDeviceName(); }
    std::optional<QString> selectedUID() const override { return manager.selectedUID(); }
    void setSelectedUID(const std::optional<QString>& uid) override { manager.setSelectedUID(uid); }
    // Public so that a test can change the selection without going through the view model.
    AudioDeviceManager manager;
};

test::FakeAudioCapture::Input input(const QString& id, const QString& name, bool builtIn = false) {
    test::FakeAudioCapture::Input in;
    in.info = {id, name, builtIn};
    return in;
}

// Clicks a switch on its box, where a person aims (the row may be wider than box and label).
void clickToggle(QCheckBox* toggle) {
    // A failed ASSERT returns from this helper only and the calling test runs on, so a caller that
    // uses the toggle itself needs its own check.
    ASSERT_NE(toggle, nullptr);
    // Aims 8 pixels from the left edge at half the height; on a row 24 pixels high that is the
    // point (8, 12). The centre of a wide row could miss both box and label.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    settle();
}

using test::find;

class PanesTest : public test::PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        // The services get the addresses of fixture members, so a test can read desktop.opened or
        // change loginItem while a pane is using them.
        services.desktop = &desktop;
        services.loginItems = &loginItem;
    }

    // The view model over what is stored now, and the section's pane in a focused window.
    QWidget* show(PreferencesSection section) {
        // Built at the first call and kept for later ones. A test that stores new raw values
        // between two calls has to reset vm first, as the stepper test does; one that needs a
        // model set up differently assigns it beforehand.
        if (!vm) vm = std::make_unique<PreferencesViewModel>(loginItem);
        return test::showPane(host, section, *vm, services);
    }

    ScriptedLoginItem loginItem;
    test::FakeDesktop desktop;
    PaneServices services;
};

// --- General

class GeneralPaneTest : public PanesTest {
protected:
    void SetUp() override {
        PanesTest::SetUp();
        // With the System Default entry these two devices make three entries in the picker.
        capture->setInputs({input("alsa_input.pci-builtin", "Built-in Audio", true), input("usb-mic", "USB Mic")});
    }
    QWidget* showWithDevices() {
        // Built here and not in SetUp, so that the model reads what the test has stored in
        // between. It gets a raw pointer to the microphones, which the fixture goes on owning, and
        // the refresh comes after that pointer is set because it reads the devices through it.
        vm = std::make_unique<PreferencesViewModel>(loginItem);
        microphones = std::make_unique<ManagerMicrophones>(capture);
        vm->setMicrophones(microphones.get());
        vm->refreshMicrophones();  // as the window does when it is shown
        return show(PreferencesSection::General);
    }
    // Releases users before what they use: the host with its pane, then the view model, then the
    // microphones the model points to. Left to the destructors the order would be wrong, since
    // members of this class are destroyed before those of its base.
    void TearDown() override {
        host.reset();
        vm.reset();
        microphones.reset();
        PanesTest::TearDown();
    }

    std::shared_ptr<test::FakeAudioCapture> capture = std::make_shared<test::FakeAudioCapture>();
    std::unique_ptr<ManagerMicrophones> microphones;
};

// Opening the window and each of its panes reads only, also over a device the model last saw
// that is no longer the device manager's (the menu picked another meanwhile).
TEST_F(GeneralPaneTest, OpeningTheWindowAndEveryPaneWritesNothing) {
    storeRaw("selectedAudioInputUID", "usb-mic");
    vm = std::make_unique<PreferencesViewModel>(loginItem);
    microphones = std::make_unique<ManagerMicrophones>(capture);
    vm->setMicrophones(microphones.get());
    vm->refreshMicrophones();
    // Goes round the view model, which last refreshed while usb-mic was selected. If opening a
    // pane wrote that older choice back, the file comparison and the last check would both fail.
    microphones->manager.setSelectedUID(QStringLiteral("alsa_input.pci-builtin"));
    // Lets the effects of the change above finish before the baseline is taken, so they are not
    // counted against the window.
    settle();
    const QString before = settingsFileText();
    posted.clear();

    vm->refreshMicrophones();  // as the window does when it is shown again
    // The window is a local, so it is destroyed with its pane before TearDown releases the view
    // model its factory refers to.
    PreferencesWindow window([this](PreferencesSection s) { return makeSettingsPane(s, *vm, services); });
    window.resize(820, 600);
    ASSERT_TRUE(test::showAndActivate(&window));
    // The notices are cleared after each section, so a failure names the section whose pane wrote.
    for (const PreferencesSection section : kPreferencesSections) {
        window.select(section);
        settle();
        EXPECT_TRUE(posted.isEmpty())
            << rawValue(section).toStdString() << ": " << posted.join(",").toStdString();
        posted.clear();
    }
    // Comparing the whole file also catches a write that posted no notice.
    EXPECT_EQ(settingsFileText(), before);
    EXPECT_EQ(vm->selectedMicrophoneUID(), "alsa_input.pci-builtin");
}

TEST_F(GeneralPaneTest, SystemDefaultRemovesTheStoredDevice) {
    storeRaw(AudioDeviceManager::kSelectedUIDKey, "usb-mic");
    QWidget* pane = showWithDevices();
    auto* picker = find<QComboBox>(pane, "selectedMicrophoneUID");
    ASSERT_NE(picker, nullptr);
    // System Default is entry 0, the built-in device entry 1 and the USB microphone entry 2.
    EXPECT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(1), "Built-in Audio (Recommended)");
    EXPECT_EQ(picker->currentText(), "USB Mic");

    picker->setFocus();
    // Home jumps from entry 2 to entry 0, so the choice is made through the picker's own key
    // handling and not by setting an index from code.
    holdKey(picker, Qt::Key_Home);
    settle();
    EXPECT_EQ(picker->currentText(), "System Default");
    // The system default is represented by an absent key, not by an empty string: the raw value is
    // invalid, the file no longer names the key and the model reports nullopt.
    EXPECT_FALSE(raw(AudioDeviceManager::kSelectedUIDKey).isValid());
    EXPECT_FALSE(settingsFileText().contains(AudioDeviceManager::kSelectedUIDKey));
    EXPECT_EQ(vm->selectedMicrophoneUID(), std::nullopt);
}

TEST_F(GeneralPaneTest, UnpluggedDeviceMatchesNothingUntilARescanListsItAgain) {
    storeRaw(AudioDeviceManager::kSelectedUIDKey, "usb-headset");
    QWidget* pane = showWithDevices();
    auto* picker = find<QComboBox>(pane, "selectedMicrophoneUID");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->findText("USB Headset"), -1);
    // No entry is current, not even System Default, because a device is still stored. The pane
    // leaves that value alone, which lets the choice come back once the device does.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(raw(AudioDeviceManager::kSelectedUIDKey), "usb-headset");

    // The new input has the stored id, so after the rescan its entry becomes current without
    // anyone picking it, and the stored value stays the same.
    capture->setInputs({input("alsa_input.pci-builtin", "Built-in Audio", true), input("usb-headset", "USB Headset")});
    QTest::mouseClick(find<QToolButton>(pane, "rescanMicrophones"), Qt::LeftButton);
    settle();
    EXPECT_EQ(picker->currentText(), "USB Headset");
    EXPECT_EQ(raw(AudioDeviceManager::kSelectedUIDKey), "usb-headset");
}

TEST_F(GeneralPaneTest, StatusCaptionShowsWhatTheLoginItemReportsAfterAToggle) {
    // The state and the refusal are set before the pane is built. The first click therefore fails
    // and leaves RequiresApproval in place, which shows that the caption follows status() and not
    // the position of the switch.
    loginItem.state = LoginItemStatus::RequiresApproval;
    loginItem.refusal = "the autostart folder is read-only";
    QWidget* pane = showWithDevices();
    auto* status = find<QLabel>(pane, "launchAtLoginStatus");
    auto* refusal = find<QLabel>(pane, "launchAtLogin.error");
    auto* toggle = find<QCheckBox>(pane, "launchAtLogin");
    ASSERT_TRUE(status && refusal && toggle);
    EXPECT_EQ(status->text(), "Status: " + LaunchAtLogin::statusDescription(loginItem));
    EXPECT_FALSE(refusal->isVisible());

    clickToggle(toggle);
    // The caption reads the login item when it is drawn. repaint() draws at once, where update()
    // would wait for the event loop, so the text checked below is current.
    status->repaint();
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_TRUE(refusal->text().contains("the autostart folder is read-only")) << refusal->text().toStdString();
    EXPECT_EQ(status->text(), "Status: " + LaunchAtLogin::statusDescription(loginItem));
    // A refused registration leaves the setting unstored, although the switch was clicked.
    EXPECT_FALSE(raw("launchAtLogin").isValid());

    // Registering again takes two clicks: the first turns the switch off, the second turns it on,
    // and with the refusal cleared that one succeeds, hides the error and stores true.
    loginItem.refusal.clear();
    clickToggle(toggle);  // off: nothing to unregister
    clickToggle(toggle);
    status->repaint();
    EXPECT_EQ(status->text(), "Status: Enabled");
    EXPECT_FALSE(refusal->isVisible());
    EXPECT_EQ(raw("launchAtLogin"), true);

    // Changed behind the pane's back: the next draw reads it.
    loginItem.state = LoginItemStatus::NotFound;
    status->repaint();
    EXPECT_EQ(status->text(), "Status: Not found");
}

// --- Language and Recording

TEST_F(PanesTest, PreferredCodeIsStoredPerKeystrokeUntrimmedAndKeptWhileDetectionIsOn) {
    QWidget* pane = show(PreferencesSection::Language);
    auto* field = find<QLineEdit>(pane, "preferredLanguage.field");
    auto* detect = find<QCheckBox>(pane, "autoDetectLanguage");
    ASSERT_TRUE(field && detect);
    EXPECT_EQ(field->text(), "zh");

    field->setFocus();
    // Puts the cursor at the end without selecting anything, so that each Backspace removes one
    // character from the end.
    field->end(false);
    QStringList stored;
    for (int i = 0; i < 2; ++i) {
        holdKey(field, Qt::Key_Backspace);
        stored << raw("preferredLanguage").toString();
    }
    // Typed one character at a time so that the stored value can be read after each key; typing
    // the string in one go would show only the last value.
    for (const QChar c : QStringLiteral(" es ")) {
        typeText(field, QString(c));
        stored << raw("preferredLanguage").toString();
    }
    // Two Backspaces take "zh" to "z" and then to nothing, and the four characters of " es " add
    // four more values, which makes the six notices counted below. Blanks at either end are stored
    // as typed.
    EXPECT_EQ(stored, (QStringList{"z", "", " ", " e", " es", " es "}));
    EXPECT_EQ(posted.count("preferredLanguage"), 6);

    posted.clear();
    // Return usually commits a line edit, but the last key has already stored the text, so it must
    // not cause another write.
    holdKey(field, Qt::Key_Return);
    settle();
    EXPECT_TRUE(posted.isEmpty()) << posted.join(",").toStdString();

    // Turning detection on disables the field but clears neither its text nor the stored code, so
    // the code is there again when detection is turned off.
    clickToggle(detect);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), " es ");
    EXPECT_EQ(raw("preferredLanguage"), " es ");
    EXPECT_EQ(raw("autoDetectLanguage"), true);
    clickToggle(detect);
    EXPECT_TRUE(field->isEnabled());
}

TEST_F(PanesTest, StoredPreferredCodeWaitsInTheDisabledField) {
    // Both values go in before show(), since that call builds the view model that reads them.
    storeRaw("autoDetectLanguage", true);
    storeRaw("preferredLanguage", "fil");
    QWidget* pane = show(PreferencesSection::Language);
    auto* field = find<QLineEdit>(pane, "preferredLanguage.field");
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->text(), "fil");
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(PanesTest, RecordingStepperMovesBy30WithinItsRangeAndShowingWritesNothing) {
    struct Case {
        int stored;
        Qt::Key key;
        int presses;
        QVariant after;  // what the settings hold then
        int writes;
    };
    // A press at a limit writes nothing: from 870 the first Up gives 900 and the other two are
    // ignored, so one write is expected. From 300 two Downs give 270 and 240, two writes. The
    // stored 10 counts as 30 once shown, so Up leads to 60 and not to 40.
    const Case cases[] = {
        {10, Qt::Key_Down, 1, 10, 0},   // shown as 30, the lowest; the stored 10 stays
        {10, Qt::Key_Up, 1, 60, 1},
        {300, Qt::Key_Down, 2, 240, 2},
        {870, Qt::Key_Up, 3, 900, 1},   // one step to the top, then nothing
        {30, Qt::Key_Down, 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Without this show() would reuse the model of the previous case instead of building one
        // over the newly stored value.
        vm.reset();
        storeRaw("maxRecordingSeconds", c.stored);
        QWidget* pane = show(PreferencesSection::Recording);
        // Checked before any key is pressed: a value outside the range is limited on display, but
        // showing it must not correct the stored one.
        EXPECT_TRUE(posted.isEmpty());
        EXPECT_EQ(raw("maxRecordingSeconds"), c.stored);

        auto* stepper = find<QSpinBox>(pane, "maxRecordingSeconds.stepper");
        ASSERT_NE(stepper, nullptr);
        stepper->setFocus();
        for (int i = 0; i < c.presses; ++i) holdKey(stepper, c.key);
        settle();
        EXPECT_EQ(raw("maxRecordingSeconds"), c.after);
        EXPECT_EQ(posted.count("maxRecordingSeconds"), c.writes);
        // Skipped where nothing was written, because there the stored value may differ from the
        // one shown: a stored 10 stays while the pane shows 30.
        if (c.writes > 0) {
            EXPECT_EQ(find<QLabel>(pane, "maxRecordingSeconds.label")->text(),
                      QStringLiteral("Max recording length: %1 seconds").arg(c.after.toInt()));
        }
        posted.clear();
    }
}

// --- Keyboard

TEST_F(PanesTest, TabVisitsEveryControlInReadingOrder) {
    struct Case {
        PreferencesSection section;
        QStringList order;
    };
    // The names are object names. The download button of the About pane is not among them, as no
    // check has found an update yet.
    const Case cases[] = {
        {PreferencesSection::General, {"launchAtLogin", "selectedMicrophoneUID", "rescanMicrophones"}},
        {PreferencesSection::Language,
         {"autoDetectLanguage", "preferredLanguage.field", "translationTargetLanguage.field", "autoSpaceCJKLatin"}},
        {PreferencesSection::Recording,
         {"maxRecordingSeconds.stepper", "playSoundOnStart", "playSoundOnStop", "streamingEnabled"}},
        {PreferencesSection::Advanced,
         {"openArchive", "editVocabulary", "editSmartCorrections", "editWordReplacements", "runSetupAgain",
          "clearAllData"}},
        {PreferencesSection::About, {"websiteLink", "checkForUpdates"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.section).toStdString());
        QWidget* pane = show(c.section);
        // The walk starts at the first control and takes as many steps as there are controls, so
        // the expected list ends where it began: for About it is websiteLink, checkForUpdates,
        // websiteLink. A control left out of the tab chain, an extra one or a swapped pair all
        // change that list.
        QWidget* first = pane->findChild<QWidget*>(c.order.first());
        ASSERT_NE(first, nullptr);
        // Round the window and back to the first.
        EXPECT_EQ(test::tabVisits(first, c.order.size()), c.order + QStringList{c.order.first()});
    }
}

// --- Advanced

TEST_F(PanesTest, AdvancedButtonsAreInertWithoutCallbacksAndUseTheOnesSetLater) {
    QWidget* pane = show(PreferencesSection::Advanced);
    const QStringList buttons{"openArchive", "editVocabulary", "editSmartCorrections", "editWordReplacements",
                              "runSetupAgain", "clearAllData"};
    // The test has set no callbacks on the view model so far, so every one of these clicks has to
    // pass without effect.
    for (const QString& name : buttons) {
        auto* button = find<QPushButton>(pane, name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    settle();
    EXPECT_TRUE(posted.isEmpty());
    auto* result = find<QLabel>(pane, "clearAllResult");
    EXPECT_FALSE(result->isVisible());

    int opened = 0;
    // Set after the pane was built and tried above. They take effect because the pane looks for
    // the callback at the time of the click and keeps no copy from its construction.
    vm->onVocabularyOpen = [&] { ++opened; };
    vm->onClearAllData = [&] { vm->setClearAllResult(QStringLiteral("Nothing to delete.")); };
    QTest::mouseClick(find<QPushButton>(pane, "editVocabulary"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(pane, "clearAllData"), Qt::LeftButton);
    // No settle() comes before these checks, so the callbacks must have run and the result label
    // must be showing by the time the clicks return.
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(result->isVisible());
    EXPECT_EQ(result->text(), "Nothing to delete.");
}

// --- About

class AboutPaneTest : public PanesTest {
protected:
    // Fixes the running version at 1.4.0, so the manifest alone decides the outcome: 1.4.0 is up
    // to date and 2.0.0 is an update. The dirty flag "1" appears as the asterisk in "abc1234*".
    void SetUp() override {
        PanesTest::SetUp();
        services.buildInfo = BuildInfo::InfoDictionary{{BuildInfo::kVersionKey, "1.4.0"},
                                                       {BuildInfo::kGitShaKey, "abc1234"},
                                                       {BuildInfo::kGitDirtyKey, "1"},
                                                       {BuildInfo::kTimestampKey, "2026-12-01T10:00:00Z"}};
        const QUrl manifest(server.baseUrl() + "/latest/manifest.json");
        // Sends the real checker to the loopback server. The address is captured by value because
        // the function is called long after SetUp has returned. The receiver is passed on so that
        // a reply can be dropped when the pane is gone.
        services.checkForUpdates = [manifest](const QString& version, QObject* receiver, auto done) {
            UpdateChecker::check(version, manifest, receiver, std::move(done));
        };
    }
    // The values go into the JSON unescaped, so they must contain no quotes or backslashes. The
    // two-argument arg() replaces both places in one pass, so a percent sign in an address is not
    // taken for another placeholder.
    QByteArray manifest(const QString& version, const QString& download) const {
        return QStringLiteral(R"({"version":"%1","downloadURL":"%2"})").arg(version, download).toUtf8();
    }
    // Presses the check button and waits until the outcome is shown.
    void check(QWidget* pane) {
        auto* button = find<QPushButton>(pane, "checkForUpdates");
        QTest::mouseClick(button, Qt::LeftButton);
        // The button is disabled while a check runs, so its return marks the end; a checker that
        // answers within the click has it enabled already. A timeout after 5 seconds is recorded
        // as a failure, but the test continues.
        EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 5000));
    }

    test::LoopbackHttpServer server;
};

TEST_F(AboutPaneTest, ShowsTheBuildAndEachOutcomeOfACheck) {
    const QString download = server.baseUrl() + "/talvaron_2.0.0_amd64.deb";
    struct Case {
        test::ScriptedHttpReply reply;
        QString message;
        bool downloadShown;
    };
    // The last manifest also offers 2.0.0, but its download is not on the update server, so it
    // ends as an error without a download button.
    const Case cases[] = {
        {test::ScriptedHttpReply::json(200, manifest("1.4.0", download)), "You're up to date. Latest version: 1.4.0.",
         false},
        {test::ScriptedHttpReply::json(200, manifest("2.0.0", download)),
         "Version 2.0.0 is available. Current version: 1.4.0.", true},
        {test::ScriptedHttpReply::json(500, "{}"), "Couldn't check for updates: Update server returned HTTP 500.",
         false},
        {test::ScriptedHttpReply::json(200, manifest("2.0.0", "file:///tmp/talvaron.deb")),
         "Couldn't check for updates: Update manifest points outside the update server.", false},
    };
    // One pane goes through all the cases. The HTTP 500 follows the available update, so the
    // download button also has to disappear again.
    QWidget* pane = show(PreferencesSection::About);
    EXPECT_EQ(find<QLabel>(pane, "versionLine")->text(), "Version 1.4.0 (abc1234*)");
    EXPECT_EQ(find<QLabel>(pane, "buildLine")->text(), "Built 2026-12-01T10:00:00Z");
    auto* message = find<QLabel>(pane, "updateMessage");
    auto* downloadButton = find<QPushButton>(pane, "downloadUpdate");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        server.setReply("/latest/manifest.json", c.reply);
        check(pane);
        EXPECT_EQ(message->text(), c.message);
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(downloadButton->isVisible(), c.downloadShown);
        if (c.downloadShown) {
            EXPECT_EQ(downloadButton->text(), "Download 2.0.0");
        }
    }
    // Finding an update opens nothing by itself; that takes a click on the download button.
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(AboutPaneTest, WhileCheckingTheButtonIsDisabledAndTheLastOutcomeIsGone) {
    server.setReply("/latest/manifest.json",
                    test::ScriptedHttpReply::json(200, manifest("2.0.0", server.baseUrl() + "/x.deb")));
    QWidget* pane = show(PreferencesSection::About);
    // Puts an outcome on screen first, so that its removal by the second check can be seen.
    check(pane);
    auto* button = find<QPushButton>(pane, "checkForUpdates");
    auto* downloadButton = find<QPushButton>(pane, "downloadUpdate");
    ASSERT_TRUE(downloadButton->isVisible());

    test::ScriptedHttpReply slow = test::ScriptedHttpReply::json(200, manifest("1.4.0", server.baseUrl() + "/x.deb"));
    // The delay keeps the second check under way while the lines below look at the pane.
    slow.delayMs = 400;
    server.setReply("/latest/manifest.json", slow);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(button->text(), QString::fromUtf8("Checking\u2026"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(downloadButton->isVisible());
    EXPECT_FALSE(find<QLabel>(pane, "updateMessage")->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 5000));
    EXPECT_EQ(button->text(), QString::fromUtf8("Check for Updates\u2026"));
    // One request for each of the two clicks; showing the pane sends none.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(AboutPaneTest, ReplyToAPaneTheWindowReplacedIsDropped) {
    test::ScriptedHttpReply slow = test::ScriptedHttpReply::json(200, manifest("2.0.0", server.baseUrl() + "/x.deb"));
    slow.delayMs = 300;
    server.setReply("/latest/manifest.json", slow);
    vm = std::make_unique<PreferencesViewModel>(loginItem);
    PreferencesWindow window([this](PreferencesSection s) { return makeSettingsPane(s, *vm, services); });
    window.select(PreferencesSection::About);
    ASSERT_TRUE(test::showAndActivate(&window));
    // A QPointer turns null when its widget is destroyed, so it can be tested after the pane has
    // gone, where a plain pointer would dangle.
    QPointer<QWidget> about = window.pane();
    QTest::mouseClick(find<QPushButton>(about, "checkForUpdates"), Qt::LeftButton);
    // The request must have reached the server before the pane is replaced, or there would be no
    // pending reply to abandon.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, 5000));

    window.select(PreferencesSection::General);
    // The old pane is already destroyed when select() returns, not at some later turn of the event
    // loop.
    EXPECT_TRUE(about.isNull());
    // Twice the reply's delay of 300 ms, so a reply that was still wanted would have arrived by
    // now.
    QTest::qWait(600);
    EXPECT_EQ(server.abandonedByClient(), 1);
    EXPECT_EQ(window.pane()->objectName(), "pane.general");
    window.select(PreferencesSection::About);
    auto* message = find<QLabel>(window.pane(), "updateMessage");
    EXPECT_FALSE(message->isVisible());  // a new pane starts idle
    EXPECT_TRUE(desktop.opened.isEmpty());
}

// Only an https download goes to the desktop; the checker is one that answers at once.
TEST_F(AboutPaneTest, DownloadOpensOnlyAnHttpsAddress) {
    struct Case {
        QString url;
        bool opened;
    };
    const Case cases[] = {
        {"https://downloads.talvaron.app/talvaron_2.0.0_amd64.deb", true},
        {"file:///tmp/talvaron_2.0.0_amd64.deb", false},
        {"http://downloads.talvaron.app/talvaron_2.0.0_amd64.deb", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        desktop.opened.clear();
        // Answers inside the call and passes any address on. The real checker turns down a
        // download outside the update server, so with it the file address would not get as far as
        // the download button, whose own check is tested here. It is set before show(), which
        // hands the services to the pane.
        services.checkForUpdates = [&c](const QString&, QObject*, auto done) {
            UpdateManifest m;
            m.version = "2.0.0";
            m.downloadURL = QUrl(c.url);
            done(UpdateCheckResult{UpdateCheckResult::Kind::UpdateAvailable, m});
        };
        // A new capture for each case, so the log line of an earlier refusal is not counted again.
        test::LogCapture log;
        QWidget* pane = show(PreferencesSection::About);
        check(pane);
        QTest::mouseClick(find<QPushButton>(pane, "downloadUpdate"), Qt::LeftButton);
        EXPECT_EQ(desktop.opened, c.opened ? QList<QUrl>{QUrl(c.url)} : QList<QUrl>{});
        // The line must appear for a refused address and must be absent for the https one, so the
        // comparison covers both directions.
        EXPECT_EQ(log.contains("not an https address"), !c.opened);
        EXPECT_EQ(find<QLabel>(pane, "updateMessage")->text(), "Version 2.0.0 is available. Current version: 1.4.0.");
    }
}

TEST_F(AboutPaneTest, WebsiteLinkOpensInTheBrowser) {
    QWidget* pane = show(PreferencesSection::About);
    auto* link = find<QPushButton>(pane, "websiteLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "talvaron.app");
    // Space presses a focused button, so this covers the link's use from the keyboard. What opens
    // is the address in the services, not the text on the button.
    link->setFocus(Qt::TabFocusReason);
    holdKey(link, Qt::Key_Space);
    EXPECT_EQ(desktop.opened, QList<QUrl>{services.websiteURL});
}

}  // namespace
}  // namespace tv
