/*
 * Checks the application outside the dictation itself: start-up, hot-key registration, model and
 * provider status, polish retries, clearing of all data and the menu's commands. Most tests write
 * to the shared PreferencesStore or call a menu command on a running application and then look at
 * the managers, the menu or the log. The reaction to a setting comes one event-loop turn after the
 * write, so short waits stand between the two. Failures without a window of their own are looked
 * for in the menu's last error.
 */
#include "app/AppDelegateFixture.h"

#include "base/NotificationCenter.h"
#include "config/DataLocation.h"
#include "config/PreferencesFixture.h"
#include "shell/HotKeyManager.h"
#include "shell/LaunchAtLogin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class AppDelegateSettings : public AppDelegateFixture {
protected:
    // Sorted, so a comparison does not depend on the order of the map's keys. Needs a launched
    // application.
    QStringList registered() const {
        QStringList ids = app->hotKeyManagers().keys();
        ids.sort();
        return ids;
    }
};

TEST_F(AppDelegateSettings, StartUpMakesTheDictionaryFilesAndOpensOnboardingOnFirstRun) {
    // Overrides the fixture's value and has to precede launch(), which decides whether onboarding
    // opens.
    PreferencesStore::shared().setOnboardingCompleted(false);
    launch();
    EXPECT_EQ(vocabulary->ensured, 1);
    EXPECT_EQ(replacements->ensured, 1);
    EXPECT_EQ(corrections->ensured, 1);
    EXPECT_TRUE(log.contains("Onboarding window"));
    EXPECT_TRUE(log.contains("Microphone access granted: true"));
    // The translating style is missing from the list because the fixture leaves it without a
    // chord.
    EXPECT_EQ(registered(), (QStringList{"builtin:minimal", "builtin:verbatim"}));
}

// The check and the rebuild run on the index's worker; when it rebuilt, the search window is handed
// the index on the GUI thread.
TEST_F(AppDelegateSettings, LaunchRefreshesTheIndexInTheBackgroundAndARebuildReachesTheSearchWindow) {
    launch();
    EXPECT_EQ(index.refreshed, 1);
    // The fake keeps the callback and does not run it, so the test decides when a rebuild is
    // reported and on which thread.
    ASSERT_TRUE(index.rebuilt);
    std::thread worker(index.rebuilt);
    // After the join the worker's call is over, yet this thread has run no events. A window
    // refreshed by now would have been touched from the worker.
    worker.join();
    EXPECT_TRUE(searchWindowIndexes.isEmpty());  // not inside the worker's call
    ASSERT_TRUE(QTest::qWaitFor([this] { return !searchWindowIndexes.isEmpty(); }, 2000));
    // The window must get the application's own index object, once.
    EXPECT_EQ(searchWindowIndexes, QList<SearchIndexService*>{lastIndexMade});
}

// The menu's model choice has no window to show a refused save: the menu's last error does.
TEST_F(AppDelegateSettings, RefusedSettingsSaveShowsInTheMenu) {
    launch();
    {
        // Saves fail while this object lives. The block ends before the waiting starts, so the
        // folder is usable again by then.
        UnwritableSettingsFolder full;
        ASSERT_TRUE(full.blocked());
        app->selectModel(ModelChoice::Tiny);
    }
    // The refusal reaches the menu later than the call, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([this] { return menu().lastError().has_value(); }, 2000));
    // The message names the setting that could not be stored.
    EXPECT_TRUE(menu().lastError()->contains("modelName")) << menu().lastError()->toStdString();
}

// The menu's Launch At Login has no window either: a refused toggle shows in the menu.
TEST_F(AppDelegateSettings, RefusedLaunchAtLoginToggleShowsInTheMenu) {
    launch();
    const QString folder = QFileInfo(XdgAutostartService::filePath()).path();
    // A file cannot take the place of an existing folder, so the folder goes first. Its parent
    // must exist for the file to be created.
    QDir(folder).removeRecursively();
    QDir().mkpath(QFileInfo(folder).path());
    {
        QFile blocker(folder);  // a file where the autostart folder goes
        // The file stays on disk when the QFile closes at the end of the block, and creating the
        // folder then fails.
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    app->toggleLaunchAtLogin();
    // Removed before the checks, so a failing ASSERT does not leave it behind for other tests.
    QFile::remove(folder);
    ASSERT_TRUE(menu().lastError().has_value());
    EXPECT_TRUE(menu().lastError()->startsWith("Launch At Login could not be changed: "))
        << menu().lastError()->toStdString();
    EXPECT_FALSE(LaunchAtLogin::isApplied());
}

TEST_F(AppDelegateSettings, HotKeyWritesReRegisterOnlyTheirStyleOneTurnLater) {
    launch();
    PreferencesStore& store = PreferencesStore::shared();
    // Kept to compare addresses: an unchanged pointer means that this style was not registered
    // anew.
    HotKeyManager* minimalBefore = app->hotKeyManagers().value("builtin:minimal");

    // Not a hot-key setting: nothing changes.
    store.setPromptOverride("shorter", style(PolishPreset::Minimal));
    QTest::qWait(10);
    EXPECT_EQ(app->hotKeyManagers().value("builtin:minimal"), minimalBefore);

    bind(PolishPreset::Edit, HotKeyPreset::CommandSpace);
    EXPECT_FALSE(app->hotKeyManagers().contains("builtin:edit"));  // not inside the write
    // One turn of the event loop is all the registration needs.
    QTest::qWait(10);
    EXPECT_TRUE(app->hotKeyManagers().contains("builtin:edit"));
    EXPECT_EQ(app->hotKeyManagers().value("builtin:minimal"), minimalBefore);

    // The new chord works, the old one is free again.
    bind(PolishPreset::Verbatim, HotKeyPreset::Disabled);
    // Cleared before the event loop runs, so the check below sees what this change alone has
    // logged.
    log.clear();
    QTest::qWait(10);
    EXPECT_FALSE(app->hotKeyManagers().contains("builtin:verbatim"));
    // A style without a chord is simply dropped. The log line is for a style that has one but is
    // disabled, as in the last step.
    EXPECT_FALSE(log.contains("skipped registration"));
    tap(HotKeyPreset::ControlSpace);
    EXPECT_FALSE(app->isRecording());

    // The chord stays stored; the disabled style alone is what removes the manager.
    store.setPresetEnabled(false, style(PolishPreset::Edit));
    QTest::qWait(10);
    EXPECT_FALSE(app->hotKeyManagers().contains("builtin:edit"));
    EXPECT_TRUE(log.contains("[builtin:edit hotkey] skipped registration: preset disabled by user"));
}

TEST_F(AppDelegateSettings, CustomStylesFollowTheStoredList) {
    PreferencesStore& store = PreferencesStore::shared();
    CustomPreset keep = CustomPreset::make("Keep", "prompt", false);
    CustomPreset drop = CustomPreset::make("Drop", "prompt", false);
    // The styles and their chords are stored before launch(), so both are registered at start-up.
    store.setCustomPresets({keep, drop});
    store.setHotKeyText(chord(HotKeyPreset::CommandSpace).rawString(), PresetIdentity::custom(keep.id));
    store.setHotKeyText(HotKeyBinding::custom(40, ModifierFlags::Control).rawString(), PresetIdentity::custom(drop.id));
    launch();
    // Two built-in styles from the fixture and two custom ones.
    EXPECT_EQ(registered().size(), 4);
    // Only the list changes. The dropped style's chord is not cleared here, so its removal has to
    // follow from the list.
    store.setCustomPresets({keep});
    QTest::qWait(10);
    EXPECT_TRUE(app->hotKeyManagers().contains(PresetIdentity::custom(keep.id).id()));
    EXPECT_FALSE(app->hotKeyManagers().contains(PresetIdentity::custom(drop.id).id()));
    EXPECT_TRUE(app->hotKeyManagers().contains("builtin:minimal"));
}

TEST_F(AppDelegateSettings, IdentityFromStorageKey) {
    const QUuid id = QUuid::createUuid();
    // Storage keys carry the id in upper case without braces, and it must still yield the same
    // identity.
    const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(AppDelegate::identityFromStorageKey("preset_minimal_hotKey"), style(PolishPreset::Minimal));
    EXPECT_EQ(AppDelegate::identityFromStorageKey("preset_custom_" + upper + "_enabled"), PresetIdentity::custom(id));
    // A malformed id and an unknown style name both give no identity, so such a key cannot be
    // taken for a style's setting.
    EXPECT_EQ(AppDelegate::identityFromStorageKey("preset_custom_not-a-uuid_hotKey"), std::nullopt);
    EXPECT_EQ(AppDelegate::identityFromStorageKey("preset_unknown_hotKey"), std::nullopt);
}

TEST_F(AppDelegateSettings, ModelStatesReachTheMenu) {
    launch();
    using State = TranscriptionService::State;
    struct Case {
        State state;
        AppStatus status;
        QString detail;
    };
    // Percentages are rounded: 0.125 is 12.5 and shows 13%, 0.994 is 99.4 and shows 99%, 0.995 is
    // 99.5 and shows 100%. A known model appears by its short name, an unknown one by its
    // identifier.
    for (const Case& c : {Case{State::downloading("openai_whisper-tiny", 0.125), AppStatus::Downloading,
                               "Downloading Tiny: 13%"},
                          Case{State::downloading("openai_whisper-tiny", 0.994), AppStatus::Downloading,
                               "Downloading Tiny: 99%"},
                          Case{State::downloading("openai_whisper-tiny", 0.995), AppStatus::Downloading,
                               "Downloading Tiny: 100%"},
                          Case{State::loading("custom-model"), AppStatus::Loading, "Loading custom-model..."},
                          Case{State::failed("The model is broken."), AppStatus::Error, "The model is broken."},
                          Case{State::idle(), AppStatus::Loading, "Idle"}}) {
        // Called directly, so the menu can be checked without waiting for an event.
        app->handleTranscriberStateChange(c.state);
        EXPECT_EQ(menu().status(), c.status);
        EXPECT_EQ(menu().statusDetail(), c.detail);
    }
    // A cloud provider: the on-device model's troubles are not the user's.
    PreferencesStore::shared().setASRProvider(Provider::Deepgram);
    // The same failure that gave an error above now leaves the menu ready, because dictation no
    // longer depends on this model.
    app->handleTranscriberStateChange(State::failed("The model is broken."));
    EXPECT_EQ(menu().status(), AppStatus::Ready);
    EXPECT_EQ(menu().statusDetail(), QStringLiteral("Ready \u2014 Deepgram"));
}

TEST_F(AppDelegateSettings, ProviderChangeAndModelStatesLeaveARecordingsStatusAlone) {
    launch();
    tap(HotKeyPreset::ControlSpace);
    // Changed in the middle of a recording; the menu has to go on showing the recording.
    PreferencesStore::shared().setASRProvider(Provider::Soniox);
    QTest::qWait(10);
    EXPECT_EQ(menu().status(), AppStatus::Recording);
    // The on-device model finishing its load while a cloud dictation records.
    app->handleTranscriberStateChange(TranscriptionService::State::ready("openai_whisper-tiny"));
    // Neither a good nor a bad model state may replace the recording status.
    app->handleTranscriberStateChange(TranscriptionService::State::failed("The model is broken."));
    EXPECT_EQ(menu().status(), AppStatus::Recording);
    pressEsc();
    // With the recording cancelled, a provider change reaches the status line again.
    PreferencesStore::shared().setASRProvider(Provider::Deepgram);
    QTest::qWait(10);
    EXPECT_EQ(menu().statusDetail(), QStringLiteral("Ready \u2014 Deepgram"));
}

TEST_F(AppDelegateSettings, RemotePolishIsRetriedOnceAfterAPauseLocalIsNot) {
    // Minimal takes over Control+Space, and Verbatim must release it so that the chord belongs to
    // one style.
    bind(PolishPreset::Minimal, HotKeyPreset::ControlSpace);
    bind(PolishPreset::Verbatim, HotKeyPreset::Disabled);
    PreferencesStore::shared().setLLMProvider(Provider::Doubao);
    // One answer for the first attempt and one for the retry, so the dictation ends in failure.
    polishers.answers = {PolishOutcome::failure("HTTP 500"), PolishOutcome::failure("HTTP 500")};
    launch();
    dictate(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    ASSERT_EQ(polishers.calls.size(), 2);
    // The pause between the attempts is at least 400 ms; no upper bound is checked.
    EXPECT_GE(polishers.calls[1].atMs - polishers.calls[0].atMs, 400);
    EXPECT_TRUE(log.contains("Polisher doubao first attempt failed (HTTP 500); retrying once"));
    EXPECT_TRUE(log.contains("Polisher doubao failed after retry: HTTP 500"));

    PreferencesStore::shared().setLLMProvider(Provider::LocalMLX);
    // Cleared together with the log below, so the counts and lines that follow belong to the local
    // dictation alone.
    polishers.calls.clear();
    // A single answer, as a local failure is final.
    polishers.answers = {PolishOutcome::failure("no model")};
    log.clear();
    dictate(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    EXPECT_EQ(polishers.calls.size(), 1);
    EXPECT_FALSE(log.contains("first attempt failed"));
    EXPECT_TRUE(log.contains("Polisher local_mlx failed after retry: no model"));
}

TEST_F(AppDelegateSettings, ClearAllClosesTheIndexFirstAndReportsWhatWent) {
    launch();
    const QString root = DataLocation::rootDirectory();
    QDir().mkpath(root);
    // The dictionary and index fakes live in memory, so the files the clearing should find are
    // created here by hand.
    for (const char* name :
         {"index.sqlite", "vocabulary.txt", "word_replacements.txt", "smart_corrections.txt", "notes.md"}) {
        QFile f(root + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Without this, recordings could appear in the report, which is compared word for word.
    QDir(root + "/audio").removeRecursively();
    confirmAnswer = false;
    // No report at all means that the user declined, which differs from the "Nothing to delete."
    // of a confirmed run.
    EXPECT_EQ(app->confirmAndClearAllData(), std::nullopt);
    EXPECT_TRUE(QFile::exists(root + "/index.sqlite"));

    confirmAnswer = true;
    // Taken before the clearing, so the check below counts just the index made to replace the
    // closed one.
    const int made = indexesMade;
    const QString left = " Left in place, not written by Talvaron: notes.md.";
    // smart_corrections.txt was created too but is not reported as cleared, and a check below
    // finds it still there. notes.md is not the application's file, so it is named and left alone.
    EXPECT_EQ(app->confirmAndClearAllData(), "Cleared: search index, vocabulary, word replacements." + left);
    EXPECT_EQ(index.closed, 1);
    EXPECT_EQ(indexesMade, made + 1);
    EXPECT_EQ(searchWindowIndexes.last(), lastIndexMade);  // the new index, not the closed one
    EXPECT_TRUE(QFile::exists(root + "/smart_corrections.txt"));
    // The learner and the history hold their own copy of the data and have to read it again.
    EXPECT_EQ(learner.reloaded, 1);
    EXPECT_EQ(history.reloaded, 1);
    // Once at start-up and once after the clearing, which puts the dictionary files back.
    EXPECT_EQ(vocabulary->ensured, 2);
    // The fakes write no real files back, so a second run finds nothing to remove and still
    // mentions notes.md.
    EXPECT_EQ(app->confirmAndClearAllData(), "Nothing to delete." + left);
    EXPECT_TRUE(QFile::exists(root + "/notes.md"));
}

TEST_F(AppDelegateSettings, MenuCommandsWriteTheirSettings) {
    launch();
    PreferencesStore& store = PreferencesStore::shared();
    // A refusal leaves the stored choice as it was, here the default provider.
    app->selectASRProvider(Provider::Doubao);  // polishes only: refused
    EXPECT_EQ(store.asrProvider(), Provider::LocalWhisper);
    app->selectLLMProvider(Provider::Deepgram);  // speech only: refused
    EXPECT_EQ(store.llmProvider(), Provider::LocalMLX);
    QStringList posted;
    // Records the key of each changed setting in the order of the writes, for as long as the
    // observer is in scope.
    ScopedObserver watch(NotificationCenter::defaultCenter(),
                         NotificationCenter::defaultCenter().addObserver(
                             Notifications::PreferencesDidChange, nullptr, [&posted](const Notification& n) {
                                 posted << n.userInfo.value(Notifications::KeyUserInfo).toString();
                             }));
    const QUuid id = QUuid::createUuid();
    app->selectLLMEndpoint(id);
    // The endpoint is stored before the provider, so whoever reacts to the provider change already
    // finds the chosen endpoint.
    EXPECT_EQ(posted, (QStringList{"activeOpenAICompatEndpointID", "llmProvider"}));
    EXPECT_EQ(store.llmProvider(), Provider::OpenAICompat);
}

}  // namespace
}  // namespace tv::test
