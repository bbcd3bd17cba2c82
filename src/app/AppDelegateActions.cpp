/*
 * Carries out what the user picks in the menu or asks of the shell, opens the windows and files
 * this needs, and clears the user's data on request. Commands that choose a model or provider only
 * write to PreferencesStore and leave the menu and the services alone here. Text bound for the
 * clipboard or the focused field goes through injector_, the object the dictation cycle also uses.
 * Windows are handed callbacks that reach back through a QPointer, because they may be called
 * after this object is gone. The services may be null, so a command checks for them and then does
 * nothing or takes a fallback.
 */
#include "app/AppDelegate.h"

#include "base/Logger.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "history/AudioArchive.h"
#include "history/DataFolder.h"
#include "platform/Accessibility.h"
#include "platform/desktop/DesktopServices.h"
#include "shell/LaunchAtLogin.h"
#include "shell/OnboardingWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

namespace tv {

namespace {

// Asks DataLocation at each call instead of keeping the path, so the answer follows the data
// folder in use at that moment.
QString dataPath(const QString& name) { return QDir(DataLocation::rootDirectory()).filePath(name); }

// Blocks in the box's own event loop. True comes back only for a click on the destructive button;
// Cancel, Esc and closing the box all count as no.
bool askToClearAll() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Talvaron"), QStringLiteral("Clear all Talvaron data?"));
    const QString bullet = QStringLiteral("  \u2022 ");
    box.setInformativeText(QStringLiteral("This permanently deletes:\n") + bullet + "Audio archive (.wav files)\n" +
                           bullet + "Transcripts metadata + search index\n" + bullet + "Recent transcripts history\n" +
                           bullet + "Vocabulary and Word Replacements\n" + bullet + "Shadow learning records\n\n" +
                           "Downloaded LLM and Whisper models are kept. This cannot be undone.");
    QPushButton* clear = box.addButton(QStringLiteral("Clear All Data"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(clear);
}

}  // namespace

void AppDelegate::openPreferences() { showPreferences(); }
void AppDelegate::openOnboarding() { showOnboarding(); }

// The model and window are made on the first call and kept; later calls only present the window
// again, so the entries below are filled in once.
void AppDelegate::showOnboarding() {
    if (!onboardingWindow_) {
        if (!services_.onboardingServices) {
            Logger::info(QStringLiteral("Onboarding window is not part of this build yet"));
            return;
        }
        OnboardingServices s = services_.onboardingServices();
        // The callbacks below capture these two pointers instead of this, so both services have to
        // outlive the onboarding model.
        Accessibility* accessibility = services_.accessibility;
        DesktopServices* desktop = services_.desktop;
        // Asked on a worker: the probe keeps to connections of its own.
        if (!s.accessibilityTrusted)
            s.accessibilityTrusted = [accessibility] { return accessibility && accessibility->probeTrust(2000); };
        // Only entries that were left empty are filled, so a callback supplied through
        // onboardingServices wins. Without a desktop service an empty one stays empty.
        if (!s.openMicrophoneSettings && desktop)
            s.openMicrophoneSettings = [desktop] { desktop->open(DesktopServices::soundSettingsURL()); };
        if (!s.openAccessibilitySettings && desktop)
            s.openAccessibilitySettings = [desktop] { desktop->open(DesktopServices::accessibilitySettingsURL()); };
        onboardingModel_ = std::make_unique<OnboardingViewModel>(std::move(s));
        QPointer<AppDelegate> self(this);
        onboardingModel_->onModelChange = [self](ModelChoice) {
            if (self) self->handleModelChanged();
        };
        onboardingModel_->onFinish = [self] {
            // The window is checked as well, because this callback is installed before the window
            // exists.
            if (self && self->onboardingWindow_) self->onboardingWindow_->hide();
        };
        // The window is built over the model and must go first. The class declares the model
        // before the window, and members are destroyed in reverse order.
        onboardingWindow_ = std::make_unique<OnboardingWindow>(*onboardingModel_);
    }
    onboardingWindow_->present();
}

void AppDelegate::openArchiveDirectory() {
    if (services_.desktop) services_.desktop->open(QUrl::fromLocalFile(AudioArchive::defaultDirectory()));
}

// With a dictionary object, ensureFileExists both creates the file and names it. Without one the
// path is put together from the default name, and nothing is created here.
void AppDelegate::openFile(EditableDictionary* file, const QString& defaultName) {
    const QString path = file ? file->ensureFileExists() : dataPath(defaultName);
    if (services_.desktop) services_.desktop->open(QUrl::fromLocalFile(path));
}

void AppDelegate::openVocabularyFile() { openFile(vocabulary_.get(), QStringLiteral("vocabulary.txt")); }
void AppDelegate::openSmartCorrectionsFile() {
    openFile(smartCorrections_.get(), QStringLiteral("smart_corrections.txt"));
}
void AppDelegate::openWordReplacementsFile() {
    openFile(wordReplacements_.get(), QStringLiteral("word_replacements.txt"));
}

// Hands the window the index held now. It has to run after searchIndex_ was replaced, or an open
// window would keep using the destroyed one.
void AppDelegate::refreshSearchWindow() {
    if (searchIndex_ && services_.refreshSearchWindow) services_.refreshSearchWindow(*searchIndex_);
}

void AppDelegate::openSearchHistoryWindow() {
    if (!searchIndex_) return;
    if (!services_.showSearchWindow) {
        Logger::info(QStringLiteral("Search window is not part of this build yet"));
        return;
    }
    QPointer<AppDelegate> self(this);
    services_.showSearchWindow(
        *searchIndex_,
        [self](const QString& text) {
            if (!self) return;
            if (self->injector_) self->injector_->copyToClipboard(text);
            if (self->menuBarController_) self->menuBarController_->setLastError(std::nullopt, std::nullopt);
        },
        [self](const QString& fileName) {
            // The entry may outlive its recording: a name that gives no path, or a path with no
            // file behind it, is ignored without a message.
            if (!self || !self->services_.desktop) return;
            const auto path = AudioArchive::recordingPath(fileName);
            if (path && QFileInfo(*path).isFile()) self->services_.desktop->revealFile(*path);
        });
}

void AppDelegate::copyHistoryEntry(const HistoryEntry& entry) {
    // Through the paste chain, so that it cannot land inside a running paste.
    if (history_ && injector_) injector_->copyToClipboard(entry.text);
    if (menuBarController_) menuBarController_->setLastError(std::nullopt, std::nullopt);
}

void AppDelegate::clearHistory() {
    // A dictation pasted just before is cleared with the rest, not written after the clear.
    flushPendingRecords();
    if (!history_) return;
    // An engaged result is the reason for the failure; an empty one means the history was cleared
    // and the menu needs no message.
    if (const auto failure = history_->clear(); failure && menuBarController_)
        menuBarController_->recordError(QStringLiteral("History could not be cleared (") + *failure +
                                        QStringLiteral("). The transcripts stay in Recent Transcripts."));
}

void AppDelegate::selectModel(ModelChoice choice) { PreferencesStore::shared().setModelChoice(choice); }

// A provider without speech recognition leaves the setting as it was.
void AppDelegate::selectASRProvider(Provider provider) {
    if (supportsASR(provider)) PreferencesStore::shared().setASRProvider(provider);
}

void AppDelegate::selectLLMProvider(Provider provider) {
    if (supportsLLM(provider)) PreferencesStore::shared().setLLMProvider(provider);
}

// The endpoint is stored before the provider, so that code reacting to the provider change already
// finds the chosen endpoint active.
void AppDelegate::selectLLMEndpoint(const QUuid& id) {
    PreferencesStore& store = PreferencesStore::shared();
    store.setActiveOpenAICompatEndpointID(id);
    store.setLLMProvider(Provider::OpenAICompat);
}

void AppDelegate::injectSnippet(const Snippet& snippet) {
    if (snippet.body.isEmpty()) return;
    if (injector_) injector_->inject(snippet.body, ReplaceMode::Insert);
}

// Flips what LaunchAtLogin reports as applied. The reason text is read only after a refusal.
void AppDelegate::toggleLaunchAtLogin() {
    QString why;
    if (!LaunchAtLogin::setEnabled(!LaunchAtLogin::isApplied(), LaunchAtLogin::defaultService(),
                                   PreferencesStore::shared(), &why))
        menuError(QStringLiteral("Launch At Login could not be changed: ") + why);
}

// Runs a nested event loop that ends on whichever comes first, the timeout or an idle injector.
// The timer and the connection both have the loop as their context, so neither can fire into it
// after this method has returned.
void AppDelegate::drainPendingInsertions(int timeoutMs) {
    if (!injector_ || injector_->isIdle()) return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // One finished job is not enough: with two queued, the first signal finds the injector still
    // busy and the loop goes on until the second.
    connect(injector_.get(), &TextInjector::jobFinished, &loop, [this, &loop] {
        if (injector_->isIdle()) loop.quit();
    });
    loop.exec();
}

// Takes the same way as a hot-key press, so it is ignored while a recording runs and may be routed
// to another style.
void AppDelegate::shortcutStartDictation() { startRecording(PresetIdentity::builtIn(PolishPreset::Minimal)); }

void AppDelegate::shortcutToggleDictation(const PresetIdentity& style) {
    // Like a single-tap hot key of the style: another style's recording is left alone, as its
    // hot key's press would be.
    if (isRecording_ && currentCycle_ && currentCycle_->preset == style) {
        Logger::info("Toggle of " + style.id() + ": stopping its recording");
        stopAndTranscribe(false);
        return;
    }
    // No check for another style's recording is needed here, since startRecording logs and returns
    // while isRecording_ is set.
    startRecording(style);
}

// The first entry of the history's list is the one handed out; no history and an empty history
// both give no value.
std::optional<QString> AppDelegate::shortcutLastTranscript() const {
    if (!history_) return std::nullopt;
    const QList<HistoryEntry> entries = history_->entries();
    if (entries.isEmpty()) return std::nullopt;
    return entries.first().text;
}

// No value means the user declined and nothing was touched. Otherwise the order matters: deferred
// records are written before the deletion so they cannot bring data back after it, and the stores
// are renewed only once the files are gone.
std::optional<QString> AppDelegate::confirmAndClearAllData() {
    // A supplied confirmClearAll replaces the message box altogether.
    const bool confirmed = services_.confirmClearAll ? services_.confirmClearAll() : askToClearAll();
    if (!confirmed) return std::nullopt;
    flushPendingRecords();
    // The index holds its database open; it must let go before the file can go.
    if (searchIndex_) searchIndex_->close();
    // Only what we wrote goes; what else is there stays and is named in the result.
    const DataFolder::ClearOutcome outcome = DataFolder::clear(DataLocation::rootDirectory());
    // The stores read what is left instead of saving themselves empty: a link left at one of our
    // names would take the write to its file, which is the user's.
    if (history_) history_->reload();
    if (services_.makeSearchIndex) searchIndex_ = services_.makeSearchIndex();
    // The old index was destroyed by the assignment above, so an open search window must take the
    // new one before it searches again.
    refreshSearchWindow();
    if (shadowLearner_) shadowLearner_->reload();
    if (vocabulary_) vocabulary_->reload();
    if (wordReplacements_) wordReplacements_->reload();
    // Both dictionaries have read what is left on disk by now, so recreating a file cannot bring
    // back entries from before the clear.
    if (vocabulary_) vocabulary_->ensureFileExists();
    if (wordReplacements_) wordReplacements_->ensureFileExists();
    return DataFolder::summary(outcome);
}

}  // namespace tv
