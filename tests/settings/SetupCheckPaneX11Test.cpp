// The Setup Check pane over the real settings file and view model, with the system's answers
// (microphone, accessibility) scripted.
#include "settings/panes/SetupCheckPane.h"

#include "config/LLMCatalog.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/SettingsPanes.h"

#include "config/PreferencesFixture.h"
#include "settings/PaneHost.h"
#include "settings/WindowTestSupport.h"
#include "support/FakeAppServices.h"
#include "support/FakeSetupProbes.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tv {
namespace {

using test::settle;

// Checks the Setup Check pane by what a user would see in it: the state, detail text and button of
// each row. A test arranges the preferences store and the fake probes, show() builds the pane and
// waits until the probes have answered, and row() reads the widgets back by object name. The
// store, the view model and the service fakes are the state the steps share, so a test arranges
// them first and shows the pane afterwards. Later changes reach the rows through the view model or
// by showing the pane again.
class SetupCheckPaneTest : public test::PaneFixture {
protected:
    // The services point at the fixture's own fakes, so a test can change an answer or read the
    // opened addresses after the pane has been built.
    void SetUp() override {
        PaneFixture::SetUp();
        services.desktop = &desktop;
        services.setupProbes = probes;
    }

    // Replaces any pane shown before. An existing view model is kept, so a test can put callbacks
    // on it first; a test that wants the store read afresh resets it beforehand.
    QWidget* show() {
        host.reset();
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        host = std::make_unique<QWidget>();
        host->resize(700, 600);
        auto* layout = new QVBoxLayout(host.get());
        layout->setAlignment(Qt::AlignTop);
        pane = makeSettingsPane(PreferencesSection::SetupCheck, *vm, services);
        EXPECT_NE(pane, nullptr);
        // The layout makes the host the pane's parent, so the host deletes it. The pane pointer is
        // only borrowed and is stale once the host is reset.
        layout->addWidget(pane);
        EXPECT_TRUE(test::showAndActivate(host.get()));
        settle();
        answered();
        return pane;
    }

    // Waits for the probes' answer the pane asked for.
    void answered() const {
        auto* setup = qobject_cast<SetupCheckPane*>(pane);
        ASSERT_NE(setup, nullptr);
        // Waiting turns the event loop, which lets a queued answer arrive; ten seconds is the
        // limit. A failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([setup] { return !setup->probing(); }, 10000));
    }

    // "ready" or "not ready", the detail, and whether the row's button shows.
    struct Shown {
        bool ready;
        QString detail;
        bool button;
        friend bool operator==(const Shown&, const Shown&) = default;
        // GoogleTest finds this by argument-dependent lookup and prints a failed comparison as,
        // for example, "not ready, Deepgram needs setup".
        friend void PrintTo(const Shown& s, std::ostream* os) {
            *os << (s.ready ? "ready, " : "not ready, ") << s.detail.toStdString() << (s.button ? ", button" : "");
        }
    };
    // A row without a button and a row with a hidden one both read as no button. Visibility also
    // depends on the ancestors, so the host must be showing when this is called.
    Shown row(const QString& key) const {
        const QString name = QStringLiteral("readiness.") + key;
        auto* icon = pane->findChild<QLabel*>(name + ".icon");
        auto* detail = pane->findChild<QLabel*>(name + ".detail");
        auto* button = pane->findChild<QPushButton*>(name + ".button");
        EXPECT_TRUE(icon && detail) << name.toStdString();
        if (!icon || !detail) return {};
        // Readiness is taken from the icon's accessible name, and any text other than exactly
        // "Ready" counts as not ready.
        return {icon->accessibleName() == "Ready", detail->text(), button && button->isVisible()};
    }

    // Every style but `keep` switched off.
    static void onlyEnabled(const std::optional<PresetIdentity>& keep) {
        // An empty optional differs from every identity, so passing nullopt switches all built-in
        // styles off. The kept style is merely left alone, not switched on, so this relies on it
        // being enabled already.
        for (const PresetIdentity& identity : PresetIdentity::allBuiltIn())
            if (identity != keep) PreferencesStore::shared().setPresetEnabled(false, identity);
    }

    std::shared_ptr<test::FakeSetupProbes> probes = std::make_shared<test::FakeSetupProbes>();
    test::FakeDesktop desktop;
    PaneServices services;
    QWidget* pane = nullptr;
};

const PresetIdentity kVerbatim = PresetIdentity::builtIn(PolishPreset::Verbatim);
const PresetIdentity kMinimal = PresetIdentity::builtIn(PolishPreset::Minimal);
const PresetIdentity kMinimalTranslate = PresetIdentity::builtIn(PolishPreset::MinimalTranslate);

// Each case expects the hotkey row to follow whether an enabled style has a key, and the LLM row
// to follow whether such a style needs an LLM. An LLM that nobody needs counts as ready even when
// it is unconfigured.
TEST_F(SetupCheckPaneTest, RowsFollowTheStoredStyles) {
    const QString noLLM = "No enabled hotkey currently requires an LLM.";
    struct Case {
        const char* name;
        std::function<void(PreferencesStore&)> arrange;
        bool hotKeys;
        bool llmReady;
        QString llmDetail;
    };
    const QString localLLM = LLMCatalog::displayName(LLMSelection::fixed(Provider::LocalMLX));
    const Case cases[] = {
        // Minimal and Minimal-Translate have default keys; the local LLM needs no key.
        {"fresh", [](PreferencesStore&) {}, true, true, localLLM},
        {"only verbatim, LLM unconfigured",
         [](PreferencesStore& s) {
             // Verbatim can be invoked but does not use an LLM, so the unconfigured Doubao must
             // not turn the LLM row to not ready.
             onlyEnabled(kVerbatim);
             s.setHotKeyText("right_command", kVerbatim);
             s.setLLMProvider(Provider::Doubao);
         },
         true, true, noLLM},
        // A disabled style is skipped even with a key: nothing can be triggered, so no LLM is needed.
        {"everything off",
         [](PreferencesStore& s) {
             onlyEnabled(std::nullopt);
             s.setHotKeyText("right_command", kVerbatim);
             s.setLLMProvider(Provider::Doubao);
         },
         false, true, noLLM},
        // A malformed key falls back to Minimal's default, which counts.
        {"malformed hot key",
         [](PreferencesStore& s) {
             onlyEnabled(kMinimal);
             s.setHotKeyText("custom:not-a-key", kMinimal);
         },
         true, true, localLLM},
        {"stored disabled key",
         [](PreferencesStore& s) {
             onlyEnabled(kMinimal);
             // Unlike malformed text, a stored "disabled" is a valid choice and does not fall back
             // to the default key, so Minimal cannot be invoked.
             s.setHotKeyText("disabled", kMinimal);
         },
         false, true, noLLM},
        // Absent "_enabled" means enabled; a custom style runs the LLM.
        {"custom style with a key",
         [](PreferencesStore& s) {
             onlyEnabled(std::nullopt);
             const CustomPreset custom = CustomPreset::make("Mail", "Write it as an e-mail.", false);
             s.setCustomPresets({custom});
             // The key is filed under the id of the same preset object that was stored above;
             // making a second preset would give the key to a style that is not in the list.
             s.setHotKeyText("right_option", PresetIdentity::custom(custom.id));
             s.setLLMProvider(Provider::Doubao);
         },
         true, false, "Doubao Ark \u00B7 (no model) needs setup: no API key"},
        {"LLM required and unconfigured", [](PreferencesStore& s) { s.setLLMProvider(Provider::Doubao); },
         true, false, "Doubao Ark \u00B7 (no model) needs setup: no API key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearDomain();
        // Dropping the view model makes show() build a new one after the store is arranged, so it
        // starts from this case's values and not the previous case's.
        vm.reset();
        c.arrange(PreferencesStore::shared());
        show();
        const Shown hotKeys = row("hotkeys");
        EXPECT_EQ(hotKeys.ready, c.hotKeys);
        EXPECT_EQ(hotKeys.detail, c.hotKeys ? "At least one style can be invoked." : "No enabled style has a hotkey.");
        // Neither of these rows offers a button, even when it is not ready.
        EXPECT_FALSE(hotKeys.button);
        const Shown llm = row("llm");
        EXPECT_EQ(llm.ready, c.llmReady);
        EXPECT_EQ(llm.detail, c.llmDetail);
        EXPECT_FALSE(llm.button);
    }
}

TEST_F(SetupCheckPaneTest, FreshInstallEnablesTheTwoDefaultKeys) {
    // List equality also checks the order, so Minimal has to come before Minimal-Translate. This
    // asks the check functions directly and needs no pane.
    EXPECT_EQ(SetupChecks::enabledIdentities(PreferencesStore::shared()),
              (QList<PresetIdentity>{kMinimal, kMinimalTranslate}));
    EXPECT_TRUE(SetupChecks::llmRequired(PreferencesStore::shared()));
}

TEST_F(SetupCheckPaneTest, PermissionAndSpeechRows) {
    // Deepgram is chosen without a key, which is why the speech row starts as not ready.
    PreferencesStore::shared().setASRProvider(Provider::Deepgram);
    show();
    const QString blocked = "Blocked by the system sound settings.";
    const QString untrusted = "Required so Talvaron can paste the final text into the active app.";
    EXPECT_EQ(row("microphone"), (Shown{false, blocked, true}));
    EXPECT_EQ(row("accessibility"), (Shown{false, untrusted, true}));
    EXPECT_EQ(row("asr"), (Shown{false, "Deepgram needs setup", false}));

    // Trust granted while the pane shows: seen when the pane is drawn again, not before.
    probes->microphone = true;
    probes->trusted = true;
    settle();
    // Both fake answers have changed by now, yet the row still shows the old one: turning the
    // event loop alone must not make the pane ask again.
    EXPECT_EQ(row("accessibility"), (Shown{false, untrusted, true}));
    host->hide();
    host->show();
    settle();
    // Settling may end before the new answer is in, so the rows are read only once the pane has
    // stopped probing.
    answered();
    EXPECT_EQ(row("microphone"), (Shown{true, "Allowed.", false}));
    EXPECT_EQ(row("accessibility"), (Shown{true, "Allowed.", false}));

    // A change through the view model redraws the rows; on-device Whisper is always ready.
    vm->setAsrProvider(Provider::LocalWhisper);
    settle();
    EXPECT_EQ(row("asr"), (Shown{true, displayName(Provider::LocalWhisper), false}));
    vm->setAsrProvider(Provider::Deepgram);
    // The key alone moves Deepgram from "needs setup" to its plain name.
    vm->setDeepgramAPIKey("dg-key");
    settle();
    EXPECT_EQ(row("asr"), (Shown{true, "Deepgram", false}));
}

// A bus that does not answer: the pane shows while it is asked, and the answer that comes after
// the pane is gone touches nothing of it.
TEST_F(SetupCheckPaneTest, ABusThatDoesNotAnswerHoldsNeitherThePaneNorItsEnd) {
    // The pane is built by hand below because show() waits for an answer, and that wait would run
    // into its limit while the probes are held.
    probes->hold = true;
    vm = std::make_unique<PreferencesViewModel>();
    host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    pane = makeSettingsPane(PreferencesSection::SetupCheck, *vm, services);
    ASSERT_NE(pane, nullptr);
    layout->addWidget(pane);
    ASSERT_TRUE(test::showAndActivate(host.get()));
    settle();
    auto* setup = qobject_cast<SetupCheckPane*>(pane);
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(setup->probing());

    // The order is the point here: the pane is destroyed while its question is still open, and
    // only then is the answer let go.
    host.reset();
    pane = nullptr;
    probes->hold = false;
    // Lets work on the pool finish, then the settle delivers whatever it posted, so a late touch
    // on the deleted pane would happen inside this test.
    QThreadPool::globalInstance()->waitForDone();
    settle();
}

TEST_F(SetupCheckPaneTest, OnDeviceSpeechIsReadyOnlyWithItsModelAndAnLLMThatCannotRunSaysWhy) {
    using K = LocalModelState::Kind;
    const QString whisper = displayName(Provider::LocalWhisper);
    struct Case {
        LocalModelState model;
        Shown shown;
    };
    // Progress is a fraction shown as a percentage, so 0.42 reads as 42%. A failed model shows its
    // own message as the reason.
    const Case cases[] = {
        {{K::Ready}, {true, whisper, false}},
        {{K::NotLoaded}, {false, whisper + " needs setup: the model is not loaded", false}},
        {{K::Downloading, 0.42},
         {false, whisper + QString::fromUtf8(" \u00B7 downloading the model (42%)"), false}},
        {{K::Loading}, {false, whisper + QString::fromUtf8(" \u00B7 loading the model"), false}},
        {{K::Failed, 0, "Model download failed: no space left on device."},
         {false, whisper + " needs setup: Model download failed: no space left on device.", false}},
    };
    PreferencesStore::shared().setASRProvider(Provider::LocalWhisper);
    LocalModelState model;
    // The callback reads the local variable by reference, so each assignment in the loop below
    // changes the next answer without replacing the callback.
    services.localModelState = [&model] { return std::optional<LocalModelState>(model); };
    show();
    for (const Case& c : cases) {
        model = c.model;
        vm->setAsrProvider(Provider::LocalWhisper);  // any change redraws the rows
        settle();
        EXPECT_EQ(row("asr"), c.shown);
    }

    // The LLM a style needs, and what keeps it from running.
    PreferencesStore& store = PreferencesStore::shared();
    // These writes go straight to the store, past the view model, so each is followed by a view
    // model change that redraws the rows.
    store.setLLMProvider(Provider::Doubao);
    // Reasons are reported one at a time: with no key the row names the key, with a key it names
    // the model, and with both it gets to the base URL.
    store.setCredential("doubaoAPIKey", "ark-key");
    vm->setAsrProvider(Provider::LocalWhisper);
    settle();
    EXPECT_EQ(row("llm").detail, QString::fromUtf8("Doubao Ark \u00B7 (no model) needs setup: no model"));
    store.setDoubaoModel("doubao-pro");
    store.setDoubaoBaseURL("ftp://nowhere");
    vm->setAsrProvider(Provider::LocalWhisper);
    settle();
    EXPECT_TRUE(row("llm").detail.endsWith("needs setup: the base URL is not valid"))
        << row("llm").detail.toStdString();
}

TEST_F(SetupCheckPaneTest, ButtonsOpenTheDesktopsPagesAndTheOnboarding) {
    int onboarding = 0;
    // Made before show(), which keeps it, so the onboarding callback is in place when the pane is
    // built.
    vm = std::make_unique<PreferencesViewModel>();
    vm->onOnboardingOpen = [&] { ++onboarding; };
    show();
    const auto click = [&](const QString& name) {
        auto* button = pane->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    };
    click("readiness.microphone.button");
    click("readiness.accessibility.button");
    click("openPreferencesGuide");
    click("runSetupAgain");
    // The list keeps the order of the clicks, and the onboarding click adds no address to it.
    EXPECT_EQ(desktop.opened, (QList<QUrl>{DesktopServices::soundSettingsURL(),
                                          DesktopServices::accessibilitySettingsURL(),
                                          QUrl("https://talvaron.app/guide")}));
    EXPECT_EQ(onboarding, 1);

    // No opener, an address that does not form, no onboarding callback: the clicks do nothing.
    desktop.opened.clear();
    // The unclosed bracket makes this an invalid URL, so there is no address to hand to the
    // desktop.
    services.guideURL = QUrl("http://[bad");
    vm->onOnboardingOpen = nullptr;
    show();
    click("openPreferencesGuide");
    click("runSetupAgain");
    services.desktop = nullptr;
    // The pane is built again after each change to the services, so the click is tried on one made
    // without a desktop.
    show();
    click("readiness.microphone.button");
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(SetupCheckPaneTest, TabVisitsTheButtonsInReadingOrder) {
    // Both permissions are refused by the fresh fakes, so both of their buttons are visible and
    // take part in the tab order.
    show();
    host->setFocus();
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        // Each Tab goes to the widget that has focus, as a real key would; the host stands in
        // while nothing has it.
        test::holdKey(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(), Qt::Key_Tab);
        settle();
        visited.append(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    EXPECT_EQ(visited, (QStringList{"readiness.microphone.button", "readiness.accessibility.button", "runSetupAgain",
                                    "openPreferencesGuide"}));
}

}  // namespace
}  // namespace tv
