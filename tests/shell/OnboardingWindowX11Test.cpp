/*
 * Shows the onboarding window on an X display and checks what a user would see and click, finding
 * widgets by object name. The fixture supplies the system's side: lambdas over its own fields
 * answer for the microphone and accessibility, and a scripted service answers for the login item.
 * A test changes those fields, the view model picks them up when it refreshes, and the window's
 * badges, buttons and rows follow. Some answers come from other threads, so tests must run the
 * event loop before they read the widgets. Each model is created before its window and outlives
 * it.
 */
#include "shell/OnboardingWindow.h"

#include "config/PreferencesFixture.h"
#include "support/SessionGuard.h"
#include "support/TreePaths.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tv {
namespace {

// A login item the test can make the system refuse.
class ScriptedLoginItems : public LoginItemService {
public:
    LoginItemStatus status() const override {
        return registered ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
    }
    bool registerItem(QString* error) override { return change(true, error); }
    bool unregisterItem(QString* error) override { return change(false, error); }
    // Refused requests are counted too, and they leave `registered` as it was. The error pointer
    // is written without a check, so a caller must pass a valid one when `refuse` is set.
    bool change(bool on, QString* error) {
        ++requests;
        if (refuse) {
            *error = QStringLiteral("refused by the test");
            return false;
        }
        registered = on;
        return true;
    }
    bool registered = false;
    bool refuse = false;
    int requests = 0;
};

class OnboardingWindowTest : public test::PreferencesFixture {
protected:
    // The base fixture is set up first because the tests use its preference store. A skip raised
    // here keeps the test body from running, so no window is created on another platform plugin.
    void SetUp() override {
        PreferencesFixture::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            TV_REQUIRE_SESSION();
            GTEST_SKIP() << "needs an X display";
        }
    }

    // The lambdas hold `this`, so a model that uses these services must not outlive the fixture.
    // Fields that other threads touch are atomic; the plain counters are raised on the thread that
    // makes the call.
    OnboardingServices services() {
        OnboardingServices s;
        s.microphoneStatus = [this] { return microphone.load(); };
        s.requestMicrophone = [this](std::function<void()> answered) {
            ++micRequests;
            // The answer comes from another thread, as a permission prompt's would.
            std::thread([this, answered] {
                // The status is stored before the callback runs, so a refresh that the answer
                // triggers already reads Granted.
                microphone = PermissionStatus::Granted;
                answered();
            }).detach();
        };
        s.openMicrophoneSettings = [this] { ++micSettingsOpened; };
        s.accessibilityTrusted = [this] { return trusted.load(); };
        s.openAccessibilitySettings = [this] { ++a11ySettingsOpened; };
        return s;
    }

    // A missing widget is recorded as a failure and comes back as null; the test itself is not
    // stopped.
    template <typename T = QWidget>
    T* find(OnboardingWindow& w, const QString& name) {
        T* found = w.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Joins text and colour, as in "Pending/orange", so one comparison covers both. A missing
    // label gives an empty string, which fails the comparison instead of crashing.
    static QString badge(OnboardingWindow& w, const char* name) {
        auto* b = w.findChild<QLabel*>(QLatin1String(name));
        return b ? b->text() + "/" + b->property("badgeColor").toString() : QString();
    }
    // Radio buttons and check boxes answer clicks on their indicator and label only.
    static void clickIndicator(QAbstractButton* button) {
        // Six pixels from the left edge at half height falls on the indicator; a click in the
        // middle of a wide button could land beside its label and do nothing.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    // Handles what is already queued, in five passes of at most 20 ms each. It does not wait for
    // events still to come, so anything a worker has yet to answer needs qWaitFor instead.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The rows of step 5 as "style name = chip".
    static QStringList rows(OnboardingWindow& w) {
        // The order of the list is the order in which the window holds its row widgets, so
        // comparing it checks the sorting as well as the text.
        QStringList out;
        for (QWidget* row : w.findChildren<QWidget*>()) {
            if (!row->objectName().startsWith("hotKeyRow:")) continue;
            out << row->findChild<QLabel*>("hotKeyStyle")->text() + " = " + row->findChild<QLabel*>("hotKeyChip")->text();
        }
        return out;
    }

    // Unknown is shown as "Pending", while `trusted` being false is shown as "Denied", so a first
    // run displays one of each.
    std::atomic<PermissionStatus> microphone{PermissionStatus::Unknown};
    std::atomic<bool> trusted{false};
    int micRequests = 0, micSettingsOpened = 0, a11ySettingsOpened = 0;
    ScriptedLoginItems loginItems;
};

TEST_F(OnboardingWindowTest, FirstRunShowsPendingAndDeniedAndTheDefaultHotKeys) {
    OnboardingViewModel model(services(), store, loginItems);
    OnboardingWindow window(model);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    // Accessibility's answer comes from a worker.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.accessibilityStatus() != PermissionStatus::Unknown; }, 5000));

    EXPECT_EQ(window.windowTitle(), "Welcome to Talvaron");
    EXPECT_EQ(window.size(), QSize(580, 720));
    EXPECT_EQ(badge(window, "microphoneBadge"), "Pending/orange");
    auto* mic = find<QPushButton>(window, "microphoneButton");
    EXPECT_TRUE(mic->isVisible());
    EXPECT_EQ(mic->text(), "Grant Microphone Access");
    EXPECT_EQ(badge(window, "accessibilityBadge"), "Denied/red");
    EXPECT_EQ(find<QPushButton>(window, "accessibilityButton")->text(), "Open Accessibility Settings");
    EXPECT_TRUE(find<QPushButton>(window, "recheckButton")->isVisible());
    // These are the only styles with a hot key in fresh preferences; styles without one get no
    // row.
    EXPECT_EQ(rows(window), (QStringList{"Minimal = Right Super", "Minimal-Translate = Right Alt"}));
    EXPECT_TRUE(find<QRadioButton>(window, "modelChoice:" + rawValue(store.modelChoice()))->isChecked());
    EXPECT_TRUE(find<QRadioButton>(window, "localLLMChoice:" + rawValue(store.localLLMChoice()))->isChecked());
    EXPECT_FALSE(find<QCheckBox>(window, "launchAtLoginToggle")->isChecked());
    // No step names the other platform.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        for (const char* word : {"Cmd", "Mac", "System Settings", "MLX"})
            EXPECT_FALSE(label->text().contains(QLatin1String(word))) << label->text().toStdString();
    }

    // The picture is kept for people to look at. Whether it was saved is not checked.
    const QString dir = tv::test::buildTreePath(TALVARON_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    window.grab().save(dir + "/onboarding-first-run.png");
}

TEST_F(OnboardingWindowTest, BadgesChangeOnlyOnRefreshAndButtonsFollowTheStatus) {
    OnboardingViewModel model(services(), store, loginItems);
    OnboardingWindow window(model);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Granting accessibility meanwhile shows only after "Recheck".
    trusted = true;
    settle();
    EXPECT_EQ(badge(window, "accessibilityBadge"), "Denied/red");
    QTest::mouseClick(find<QPushButton>(window, "accessibilityButton"), Qt::LeftButton);
    EXPECT_EQ(a11ySettingsOpened, 1);
    QTest::mouseClick(find<QPushButton>(window, "recheckButton"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return badge(window, "accessibilityBadge") == "Granted/green"; }, 5000));
    EXPECT_FALSE(find<QPushButton>(window, "accessibilityButton")->isVisible());

    // Grant: the answer arrives on another thread and refreshes on this one.
    auto* mic = find<QPushButton>(window, "microphoneButton");
    QTest::mouseClick(mic, Qt::LeftButton);
    EXPECT_EQ(micRequests, 1);
    // Waits at most 50 times 20 ms, about one second, and runs the event loop meanwhile so that
    // the refresh posted from the other thread can arrive.
    for (int i = 0; i < 50 && model.microphoneStatus() != PermissionStatus::Granted; ++i) QTest::qWait(20);
    EXPECT_EQ(badge(window, "microphoneBadge"), "Granted/green");
    EXPECT_FALSE(mic->isVisible());

    // Denied: the same button opens the sound settings instead of asking again.
    microphone = PermissionStatus::Denied;
    model.refresh();
    EXPECT_EQ(badge(window, "microphoneBadge"), "Denied/red");
    EXPECT_EQ(mic->text(), "Open Microphone Settings");
    QTest::mouseClick(mic, Qt::LeftButton);
    EXPECT_EQ(micSettingsOpened, 1);
    // Still 1 from the first click: in the denied state the button asked for nothing.
    EXPECT_EQ(micRequests, 1);
}

// The accessibility bus may take seconds to answer: the window shows and "Recheck" returns while
// it is asked, refreshes meanwhile ask once more when it answers, and an answer that comes after
// the window and its model are gone touches neither.
TEST_F(OnboardingWindowTest, ABusThatDoesNotAnswerHoldsNeitherTheWindowNorItsEnd) {
    std::atomic<bool> release{false};
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};
    OnboardingServices s = services();
    // Replaces the fixture's quick answer with one that blocks a worker until `release` is set. It
    // refers to locals of this test, so no call may still be running when the test returns.
    s.accessibilityTrusted = [&] {
        ++asked;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++answered;
        return true;
    };
    {
        OnboardingViewModel model(std::move(s), store, loginItems);
        OnboardingWindow window(model);
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(find<QPushButton>(window, "recheckButton"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(window, "recheckButton"), Qt::LeftButton);
        settle();
        // Showing the window and two clicks on "Recheck" have led to a single question, because
        // the first has not been answered yet.
        EXPECT_EQ(asked.load(), 1);
        EXPECT_EQ(model.accessibilityStatus(), PermissionStatus::Unknown);

        release = true;
        // The refreshes made while waiting are merged into one further question, so the total is 2
        // and not one for each click.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.load() == 2; }, 5000));
        EXPECT_EQ(asked.load(), 2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return badge(window, "accessibilityBadge") == "Granted/green"; }, 5000));
        settle();  // the second answer's post

        // Asked again, and gone before the answer.
        release = false;
        model.refresh();
        // Waiting for the third question makes sure that a worker is inside the blocked call when
        // the model and window are destroyed at the end of this block.
        EXPECT_TRUE(QTest::qWaitFor([&] { return asked.load() == 3; }, 5000));
    }
    release = true;
    // The worker has to finish before the atomics it uses go out of scope. The settle after it
    // then delivers anything the late answer posted, which must not reach the destroyed window or
    // start a fourth question.
    QThreadPool::globalInstance()->waitForDone();
    settle();
    EXPECT_EQ(asked.load(), 3);
}

TEST_F(OnboardingWindowTest, HotKeyRowsFollowTheStoredBindings) {
    const CustomPreset custom = CustomPreset::make("Shouty", "Make it loud", false);
    store.setCustomPresets({custom});
    // A default-constructed binding means no hot key. Clearing all of them, the custom style's
    // included, brings up the label for the empty state.
    for (const auto& style : PresetIdentity::allBuiltIn()) setHotKey(HotKeyBinding(), style, store);
    setHotKey(HotKeyBinding(), PresetIdentity::custom(custom.id), store);
    {
        OnboardingViewModel model(services(), store, loginItems);
        OnboardingWindow window(model);
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(rows(window).isEmpty());
        EXPECT_TRUE(find<QLabel>(window, "noHotKeysLabel")->isVisible());
        EXPECT_EQ(window.findChild<QWidget*>("hotKeysIntro"), nullptr);
    }

    // A custom style comes after the six built-in ones whatever the order of binding; being
    // disabled does not hide a style.
    setHotKey(HotKeyBinding::preset(HotKeyPreset::RightCommand), PresetIdentity::custom(custom.id), store);
    setHotKey(HotKeyBinding::preset(HotKeyPreset::RightOption), PresetIdentity::builtIn(PolishPreset::Edit), store);
    store.setPresetEnabled(false, PresetIdentity::builtIn(PolishPreset::Edit));
    OnboardingViewModel model(services(), store, loginItems);
    OnboardingWindow window(model);
    window.present();
    // Showing rebuilds the rows: the ones made before are gone at once, not at the next turn of
    // the loop, or a screen reader reading the window as it shows lists the card twice.
    EXPECT_EQ(window.findChildren<QWidget*>("hotKeyRows").size(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(rows(window), (QStringList{"Edit = Right Alt", "Shouty = Right Super"}));
    EXPECT_EQ(window.findChild<QWidget*>("noHotKeysLabel"), nullptr);
}

TEST_F(OnboardingWindowTest, ChoicesAreWrittenAtOnceAndOnlyCloseCompletes) {
    OnboardingViewModel model(services(), store, loginItems);
    QList<ModelChoice> switched;
    model.onModelChange = [&](ModelChoice c) { switched.append(c); };
    auto window = std::make_unique<OnboardingWindow>(model);
    // Set after the window exists, because the callback hides it. This is how completing
    // onboarding closes the window.
    model.onFinish = [&] { window->hide(); };
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // Picks a choice that differs from the stored one, so that the click is a real change: Small
    // if Tiny is stored, otherwise Tiny.
    const ModelChoice other = store.modelChoice() == ModelChoice::Tiny ? ModelChoice::Small : ModelChoice::Tiny;
    clickIndicator(find<QRadioButton>(*window, "modelChoice:" + rawValue(other)));
    EXPECT_EQ(raw("modelName").toString(), rawValue(other));
    // One click must report the change exactly once.
    EXPECT_EQ(switched, QList<ModelChoice>{other});
    clickIndicator(find<QRadioButton>(*window, "localLLMChoice:" + rawValue(LocalLLMChoice::Qwen3_8B)));
    EXPECT_EQ(raw("localLLMChoice").toString(), rawValue(LocalLLMChoice::Qwen3_8B));
    clickIndicator(find<QCheckBox>(*window, "launchAtLoginToggle"));
    EXPECT_TRUE(loginItems.registered);

    // The title bar's close only hides: nothing is completed.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(store.onboardingCompleted());

    // Reopening keeps the view model's values, not what the settings say meanwhile.
    store.setModelChoice(ModelChoice::Medium);
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(find<QRadioButton>(*window, "modelChoice:" + rawValue(other))->isChecked());
    EXPECT_TRUE(find<QCheckBox>(*window, "launchAtLoginToggle")->isChecked());

    // Return presses Close, whatever control has the focus.
    window->activateWindow();
    // A radio button gets the focus so that Return has to reach Close from a control that is not a
    // push button.
    find<QRadioButton>(*window, "localLLMChoice:" + rawValue(LocalLLMChoice::Qwen3_8B))->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(store.onboardingCompleted());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(OnboardingWindowTest, ARefusedLaunchAtLoginChangeSetsTheToggleBack) {
    loginItems.refuse = true;
    OnboardingViewModel model(services(), store, loginItems);
    OnboardingWindow window(model);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* toggle = find<QCheckBox>(window, "launchAtLoginToggle");
    clickIndicator(toggle);
    // Setting the toggle back must not count as another change by the user, which would send a
    // second request and make this 2.
    EXPECT_EQ(loginItems.requests, 1);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(model.launchAtLogin());
}

}  // namespace
}  // namespace tv
