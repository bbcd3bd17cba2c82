/*
 * Opens the preferences window on demand, connects its view model to the application delegate, and
 * leads the user from a menu error to the settings section it names. showPreferences builds the
 * model, wires it through wirePreferences and gives the window a factory that makes a pane per
 * section; later calls reuse both. Handlers hold the delegate and the connection tests by QPointer
 * and test it when they run, so one that outlives its target does nothing or gives an empty
 * answer. History, transcripts and search index are looked up at each call, because a new data
 * folder replaces them.
 */
#include "app/AppDelegate.h"

#include "app/ConnectionTests.h"
#include "app/LayerAdapters.h"
#include "app/StatsLoader.h"
#include "settings/PlaygroundStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "settings/SetupChecks.h"
#include "settings/panes/SettingsPanes.h"

#include <QCoreApplication>
#include <QPointer>

namespace tv {

namespace {

// The section a message sends the user to ("... Open Preferences > ASR Service."), if any: the
// longest section title right after "Preferences > ".
std::optional<PreferencesSection> sectionNamedIn(const QString& message) {
    static const QString marker = QStringLiteral("Preferences > ");
    // The first marker in the message decides; text before it is ignored, and a message without
    // one names no section.
    const qsizetype at = message.indexOf(marker);
    if (at < 0) return std::nullopt;
    const QString rest = message.mid(at + marker.size());
    std::optional<PreferencesSection> best;
    qsizetype bestLength = 0;
    for (const PreferencesSection section : kPreferencesSections) {
        const QString name = title(section);
        // If one title began another, as "Speech" begins "Speech Models", the longer would win
        // whatever the order of the list. Starting bestLength at zero also keeps an empty title
        // from matching.
        if (name.size() > bestLength && rest.startsWith(name)) {
            best = section;
            bestLength = name.size();
        }
    }
    return best;
}

}  // namespace

namespace {

// Translates the transcriber's state for the settings panes, which see only LocalModelState. The
// fraction goes along just for a download and the message just for a failure.
LocalModelState localModelStateOf(const TranscriptionService::State& state) {
    using K = TranscriptionService::State::Kind;
    switch (state.kind) {
        case K::Ready:
            return {LocalModelState::Kind::Ready};
        case K::Downloading:
            return {LocalModelState::Kind::Downloading, state.fraction};
        case K::Loading:
            return {LocalModelState::Kind::Loading};
        case K::Failed:
            return {LocalModelState::Kind::Failed, 0.0, state.message};
        // Idle leaves the switch and shares the return below it. With no default label, a compiler
        // can still warn when a new kind is added.
        case K::Idle:
            break;
    }
    return {LocalModelState::Kind::NotLoaded};
}

}  // namespace

void AppDelegate::showPreferences() {
    if (!preferencesWindow_) {
        preferencesModel_ = std::make_unique<PreferencesViewModel>();
        // The handlers are set before the window exists, so no pane is built on a model that lacks
        // them.
        wirePreferences(*preferencesModel_);
        // The lambdas below keep this raw pointer, so the model has to live at least as long as
        // the window and its panes.
        PreferencesViewModel* model = preferencesModel_.get();
        PaneServices panes;
        // Setup Check
        setupProbes_ = std::make_shared<SystemSetupProbes>(services_.audioCapture, services_.accessibility);
        panes.setupProbes = setupProbes_;
        QPointer<AppDelegate> owner(this);
        panes.localModelState = [owner]() -> std::optional<LocalModelState> {
            // No value means there is no transcriber at all, which differs from NotLoaded: there
            // the transcriber exists but is idle.
            if (!owner || !owner->transcriber_) return std::nullopt;
            return localModelStateOf(owner->transcriber_->state());
        };

        // The Dictionary pane edits the dictionary objects of the moment (a new data folder
        // replaces them; the old pane is gone by this call).
        QPointer<AppDelegate> self(this);
        panes.prepareDictionary = [self, model] { model->setDictionaryViewModel(self ? self->dictionaryModel() : nullptr); };
        panes.desktop = services_.desktop;
        panes.dialogs = services_.settingsDialogs;
        // A data-folder copy waits for these: a recording being written, records waiting for a paste.
        panes.dictationActive = [self] { return self && (self->isRecording_ || self->currentCycle_); };
        panes.flushDataFolder = [self] {
            if (self) self->flushPendingRecords();
        };
        panes.playground = &playground();
        // The factory keeps its own copy of panes, because it is called for sections long after
        // this function has returned.
        preferencesWindow_ = std::make_unique<PreferencesWindow>(
            [model, panes](PreferencesSection section) { return makeSettingsPane(section, *model, panes); });
        preferencesWindow_->setWriteErrorSource(propertyBinding<QString>(
            model, &PreferencesViewModel::settingsWriteError, &PreferencesViewModel::setSettingsWriteError,
            &PreferencesViewModel::settingsWriteErrorChanged));
        // Connection tests end with the window; choosing another section keeps them.
        QObject::connect(preferencesWindow_.get(), &PreferencesWindow::closed, model,
                         &PreferencesViewModel::cancelConnectionTests);
        // A window deleted without being closed first ends its tests too. With the model as
        // receiver, Qt drops these connections when the model goes.
        QObject::connect(preferencesWindow_.get(), &QObject::destroyed, model,
                         &PreferencesViewModel::cancelConnectionTests);
        // A key typed just before the window closes is stored now, not after a pause.
        QObject::connect(preferencesWindow_.get(), &PreferencesWindow::closed, model,
                         &PreferencesViewModel::flushCredentialWrites);
        // The application can quit while the window is still open, so closed alone would not cover
        // the last typed key.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, model,
                         &PreferencesViewModel::flushCredentialWrites);
    }
    // Done at each opening, not just the first, since devices may have changed while the window
    // was away.
    preferencesModel_->refreshMicrophones();
    preferencesWindow_->present();
}

// Made at first use and then kept, so the reference and the pointer given to the panes stay good
// while playground_ holds the store.
PlaygroundStore& AppDelegate::playground() {
    if (!playground_) {
        // The picker reads the application's own index (thread-safe), whichever one is current
        // when it opens: clearing all data replaces it.
        QPointer<AppDelegate> self(this);
        playground_ = std::make_unique<PlaygroundStore>(&PlaygroundRunner::run, [self] {
            return self && self->searchIndex_ ? LayerAdapters::searchIndexOf(*self->searchIndex_)
                                              : std::shared_ptr<TranscriptSearchIndex>();
        });
    }
    return *playground_;
}

void AppDelegate::wirePreferences(PreferencesViewModel& model) {
    QPointer<AppDelegate> self(this);
    // Turns a member function without arguments into a handler that does nothing once the delegate
    // is gone.
    const auto weakly = [self](void (AppDelegate::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    model.onVocabularyOpen = weakly(&AppDelegate::openVocabularyFile);
    model.onSmartCorrectionsOpen = weakly(&AppDelegate::openSmartCorrectionsFile);
    model.onWordReplacementsOpen = weakly(&AppDelegate::openWordReplacementsFile);
    model.onArchiveOpen = weakly(&AppDelegate::openArchiveDirectory);
    model.onOnboardingOpen = weakly(&AppDelegate::showOnboarding);
    model.onSearchHistoryOpen = weakly(&AppDelegate::openSearchHistoryWindow);
    // The choice passed in is not used: handleModelChanged reads the name from the preferences, so
    // the new one must be stored before this runs.
    model.onModelChange = [self](ModelChoice) {
        if (self) self->handleModelChanged();
    };
    QPointer<PreferencesViewModel> target(&model);
    model.onClearAllData = [self, target] {
        if (!self) return;
        // The model is tested after the call, not before, as it may be gone by then. No summary
        // leaves the earlier result as it was.
        const std::optional<QString> summary = self->confirmAndClearAllData();
        if (summary && target) target->setClearAllResult(summary);
    };

    QPointer<ConnectionTests> tests(&connectionTests());
    model.onTestOpenAICompatEndpoint = [tests](const OpenAICompatEndpoint& endpoint,
                                               PreferencesViewModel::Completion done) {
        // The completion is still called when the tests are gone, so that whoever started the test
        // hears of its end.
        if (!tests) {
            if (done) done(ConnectionTests::kInternalError);
            return;
        }
        tests->testOpenAICompatEndpoint(endpoint, std::move(done));
    };
    model.onTestDoubaoConnection = ConnectionTests::weakly(tests, [](ConnectionTests& t, auto done) {
        t.testDoubaoConnection(std::move(done));
    });
    // Binds one provider to a handler; the eight handlers below share the same tests object, which
    // the cancel handler also uses.
    const auto speechTest = [tests](Provider provider) {
        return ConnectionTests::weakly(tests, [provider](ConnectionTests& t, auto done) {
            t.testSpeechConnection(provider, std::move(done));
        });
    };
    model.onTestVolcengineASRConnection = speechTest(Provider::Volcengine);
    model.onTestDashScopeASRConnection = speechTest(Provider::Dashscope);
    model.onTestDeepgramASRConnection = speechTest(Provider::Deepgram);
    model.onTestSonioxASRConnection = speechTest(Provider::Soniox);
    model.onTestTencentASRConnection = speechTest(Provider::Tencent);
    model.onTestAssemblyAIASRConnection = speechTest(Provider::AssemblyAI);
    model.onTestIflytekASRConnection = speechTest(Provider::Iflytek);
    model.onTestSpeechmaticsASRConnection = speechTest(Provider::Speechmatics);
    model.onCancelConnectionTests = [tests] {
        if (tests) tests->cancelAll();
    };

    // The stores current at each load: clearing all data or a new data folder replaces them.
    model.onLoadStats = makeStatsLoader(
        this,
        [self]() -> std::optional<QString> {
            if (!self || !self->transcriptStore_) return std::nullopt;
            return LayerAdapters::metadataFolderOf(*self->transcriptStore_);
        },
        [self] { return self && self->history_ ? self->history_->entries() : QList<HistoryEntry>(); });

    // Null when launch had no audio capture service, since microphones_ is made only with one.
    model.setMicrophones(microphones_.get());
}

// Takes the message out of the menu and, if it names a section, opens Preferences there. The
// message is read before it is cleared, and it is cleared even if it names no section.
void AppDelegate::showLastError() {
    const std::optional<QString> message = menuBarController_ ? menuBarController_->lastError() : std::nullopt;
    if (menuBarController_) menuBarController_->setLastError(std::nullopt, std::nullopt);
    if (!message) return;
    if (const auto section = sectionNamedIn(*message)) {
        // This has to come before select, because it creates the window on first use.
        showPreferences();
        preferencesWindow_->select(*section);
    }
}

}  // namespace tv
