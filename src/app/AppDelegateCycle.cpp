/*
 * Drives a dictation from the key press until its transcript is handed on for polishing, including
 * the time limit, failures and Esc. startRecording reads the target app and field, settles the
 * style and makes the DictationCycle; startRecordingForCycle then checks the provider and starts
 * local or cloud capture. Stopping runs a chain of futures that ends in finishStop, failStop or
 * endEarly. isRecording_ covers the capture only, while currentCycle_ stays set during
 * transcription, so a new press can replace a cycle that is still being transcribed. Late steps
 * therefore carry their own cycle and ask isCurrent or ownsUI before they touch the menu, HUD or
 * keys.
 */
#include "app/AppDelegate.h"
#include "base/QueuedCall.h"

#include "app/AudioDeviceManager.h"
#include "app/AudioRecorder.h"
#include "app/FutureWatch.h"
#include "app/StreamingTranscriber.h"
#include "base/Logger.h"
#include "base/TextMetrics.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesStore.h"
#include "insertion/AppContextObserver.h"
#include "insertion/FieldContextReader.h"
#include "platform/desktop/DesktopServices.h"
#include "shell/HotKeyManager.h"
#include "shell/HudController.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace tv {

namespace {

// Sixteen horizontal line characters, set on both sides of the press message so that each
// dictation's start stands out in the log.
const QString kRule = QString(16, QChar(0x2500));

// The capture thread holds the backend for the length of each sample hand-over, so when the cycle
// lets go meanwhile that thread drops the last reference. This owner hands it back to the GUI
// thread, which owns the backend's timers and connection, to be destroyed there.
std::shared_ptr<CloudASRBackend> destroyedOnGuiThread(std::shared_ptr<CloudASRBackend> backend) {
    if (!backend) return nullptr;
    CloudASRBackend* raw = backend.get();
    // The returned pointer shares the raw address but has a count of its own. Its deleter deletes
    // nothing; it holds the original owner, and the backend lives until that is let go.
    return std::shared_ptr<CloudASRBackend>(raw, [owner = std::move(backend)](CloudASRBackend*) mutable {
        // On the GUI thread, or with no application object left to queue to, the backend is
        // released on the spot.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            owner.reset();
            return;
        }
        // The call does nothing when run; it only carries the last reference. The exchange leaves
        // owner null, so the capture thread keeps none and the backend dies together with the
        // queued call.
        queueCall(app, [last = std::exchange(owner, nullptr)] {});
    });
}

// The pre-flight of a cloud provider: its required settings and its two texts.
struct CloudPreflight {
    QString menuMessage;
    QString logLine;
};

// Supplies only the texts; whether the settings are filled in is asked separately through
// isASRConfigured. A provider without a case here gets no value, which startRecordingForCycle
// treats as not being a speech provider, so a new cloud provider needs its case before it can
// record.
std::optional<CloudPreflight> cloudPreflight(Provider p) {
    switch (p) {
        case Provider::Volcengine:
            return CloudPreflight{"Volcengine credentials missing. Open Preferences > ASR Service.",
                                  "Volcengine credentials missing, ignoring hotkey"};
        case Provider::Dashscope:
            return CloudPreflight{"DashScope API key missing. Open Preferences > ASR Service.",
                                  "DashScope credentials missing, ignoring hotkey"};
        case Provider::Deepgram:
            return CloudPreflight{"Deepgram API key missing. Open Preferences > ASR Service.",
                                  "Deepgram credentials missing, ignoring hotkey"};
        case Provider::Soniox:
            return CloudPreflight{"Soniox API key missing. Open Preferences > ASR Service.",
                                  "Soniox credentials missing, ignoring hotkey"};
        case Provider::Tencent:
            return CloudPreflight{"Tencent credentials missing. Open Preferences > ASR Service.",
                                  "Tencent credentials missing, ignoring hotkey"};
        case Provider::AssemblyAI:
            return CloudPreflight{"AssemblyAI API key missing. Open Preferences > ASR Service.",
                                  "AssemblyAI credentials missing, ignoring hotkey"};
        case Provider::Iflytek:
            return CloudPreflight{"iFlytek credentials missing. Open Preferences > ASR Service.",
                                  "iFlytek credentials missing, ignoring hotkey"};
        case Provider::Speechmatics:
            return CloudPreflight{"Speechmatics API key missing. Open Preferences > ASR Service.",
                                  "Speechmatics credentials missing, ignoring hotkey"};
        default: return std::nullopt;
    }
}

// Converts the clock's ticks to fractional seconds: 1500 ms give 1.5.
double secondsSince(CycleTime start, CycleTime now) {
    return std::chrono::duration<double>(now - start).count();
}

}  // namespace

// A stored 10 becomes 30, 300 stays, and 100000 becomes 86400. The upper bound also keeps the
// timer's milliseconds within an int: 86400 * 1000 is 86,400,000.
int AppDelegate::recordingLimitSeconds(int stored) { return std::clamp(stored, 30, 24 * 60 * 60); }

void AppDelegate::hideHud() {
    if (hudController_) hudController_->hide();
}

// The app and field are read before the menu or HUD changes, so they describe the place the user
// was in when pressing. Whatever is set up before the cycle exists has to be undone by each early
// return.
void AppDelegate::startRecording(const PresetIdentity& pressed) {
    Logger::info(kRule + " press: preset=" + pressed.id() + " " + kRule);
    // Only a running capture blocks a press. While an earlier dictation is being transcribed
    // isRecording_ is false, and the press starts a new cycle.
    if (isRecording_) {
        const QString current = currentCycle_ ? currentCycle_->preset.id() : PresetIdentity().id();
        Logger::info("Already recording (preset=" + current + "); ignoring " + pressed.id() + " press");
        return;
    }
    // GNOME asks before the first stroke: asked now, the answer can be in before the text is.
    if (services_.insertion.keys) services_.insertion.keys->prepare();
    installEscCancelHotKey();
    std::optional<AppContextSnapshot> snapshot;
    if (appContext_) snapshot = appContext_->snapshot();
    std::optional<AXFieldContext> field;
    if (fieldReader_) field = fieldReader_->capture();

    if (pressed.isEdit()) {
        // An edit needs a text to work on. When accessibility gave no field, or one without an
        // edit target, the selection is fetched through the clipboard instead.
        if ((!field || !field->editTarget()) && injector_) {
            if (const auto captured = injector_->captureSelectionViaClipboard()) {
                Logger::info("[edit] AX returned no field context; clipboard side-channel captured selection len=" +
                             QString::number(TextMetrics::characterCount(*captured)));
                // Starts from an empty context and takes over only the app's identity, so that
                // nothing else from the unusable field is mixed with the captured selection.
                AXFieldContext replaced;
                if (field) {
                    replaced.bundleID = field->bundleID;
                    replaced.appName = field->appName;
                }
                replaced.selectedText = *captured;
                field = replaced;
            }
        }
        // Without a selection the whole field would be edited, which is allowed up to the
        // threshold: 500 characters pass, 501 are refused. A selection of any length skips this
        // check.
        if (field && !field->hasSelection() && field->fullValue) {
            const int n = TextMetrics::characterCount(*field->fullValue);
            if (n > kEditFullFieldThreshold) {
                menuError("Edit needs a selection on long fields (" + QString::number(n) +
                          " chars). Select the part you want to change, then press the Edit key again.");
                Logger::info("[edit-gate] refused full-field Edit on " + QString::number(n) + " chars (threshold: " +
                             QString::number(kEditFullFieldThreshold) + "); user must select first");
                // No cycle was made for this press, so only the Esc key and the hot keys' toggle
                // state have to be put back.
                releaseEscCancelHotKey();
                resetAllHotKeyToggles();
                return;
            }
        }
    }

    // From here on the style may differ from the pressed one; the cycle records the routed style.
    const auto [preset, override] =
        applySmartRouting(pressed, snapshot ? snapshot->bundleID : std::optional<QString>());
    const PreferencesStore& store = PreferencesStore::shared();
    // The provider and mode are copied into the cycle, so a settings change during the dictation
    // does not affect it. An older cycle replaced here lives on in the callbacks of its own stop
    // sequence.
    currentCycle_ = std::make_shared<DictationCycle>(preset, store.asrProvider(), store.volcengineMode(), snapshot,
                                                     field, override);
    startRecordingForCycle();
}

// Only the primary style is routed by app. Pressed in an app whose profile names another style, it
// gives that style with the profile's model choice; any other style comes back unchanged and
// without an override.
std::pair<PresetIdentity, std::optional<LLMSelection>> AppDelegate::applySmartRouting(
    const PresetIdentity& requested, const std::optional<QString>& bundleID) const {
    const PreferencesStore& store = PreferencesStore::shared();
    if (!(requested == store.primaryPresetIdentity())) return {requested, std::nullopt};
    const auto profile = store.appProfile(bundleID);
    if (!profile) return {requested, std::nullopt};
    // A profile whose style no longer resolves keeps the requested style, yet its model choice
    // still applies.
    const PresetIdentity style = profile->resolvedPresetIdentity(store.customPresets()).value_or(requested);
    const std::optional<LLMSelection> override = profile->llmSelection;
    const QString label = !profile->appName.isEmpty() ? profile->appName
                          : (bundleID && !bundleID->isEmpty()) ? *bundleID
                                                               : QStringLiteral("?");
    QString line = "[smart-routing] " + label + " -> preset=" + style.id();
    if (override) line += " llm=" + LLMCatalog::displayName(*override);
    Logger::info(line);
    return {style, override};
}

// Every check comes before isRecording_ is set, so a refused start has no capture, timer or HUD to
// take back, and bailOutOfCycle is enough.
void AppDelegate::startRecordingForCycle() {
    if (!currentCycle_) {
        Logger::error(QStringLiteral("startRecording called without a cycle; aborting"));
        return;
    }
    // A copy of its own, because a start that fails at once resets currentCycle_ while this method
    // is still running.
    const std::shared_ptr<DictationCycle> cycle = currentCycle_;
    const Provider provider = cycle->asrProvider;
    std::shared_ptr<CloudASRBackend> backend;
    if (provider == Provider::LocalWhisper) {
        if (!transcriber_ || !transcriber_->isReady()) {
            menuError(QStringLiteral("Model is still loading. Try again in a moment."));
            Logger::info(QStringLiteral("Model not ready yet, ignoring hotkey"));
            bailOutOfCycle();
            return;
        }
    } else if (const auto preflight = cloudPreflight(provider)) {
        if (!isASRConfigured(provider)) {
            // Marks the error as belonging to a refused start, so that it is kept on show until
            // the next dictation begins.
            startFailureShown_ = true;
            menuError(preflight->menuMessage);
            Logger::info(preflight->logLine);
            bailOutOfCycle();
            return;
        }
        // Made before anything starts, so that a provider this build cannot serve is refused
        // like missing credentials rather than recording into nothing.
        backend = makeCloudBackend(*cycle);
        if (!backend) {
            startFailureShown_ = true;
            menuError(displayName(provider) + " is not available in this build.");
            Logger::error("startRecordingCloud: no backend for provider " + rawValue(provider));
            bailOutOfCycle();
            return;
        }
        // The cycle is the backend's owner; the sample callback set later holds it only weakly.
        cycle->cloudBackend = backend;
    } else {
        Logger::error("ASR cycle received a non-ASR provider: " + rawValue(provider));
        bailOutOfCycle();
        return;
    }

    // Has to be set before the capture starts: recorderStartFailed ignores a report that arrives
    // while it is false.
    isRecording_ = true;
    startFailureShown_ = false;
    renderMenu(AppStatus::Recording, QStringLiteral("Recording..."));
    if (hudController_) hudController_->show(HudState::Phase::Recording);
    if (provider == Provider::LocalWhisper)
        startRecordingLocal(cycle);
    else
        startRecordingCloud(cycle);

    const PreferencesStore& store = PreferencesStore::shared();
    if (store.playSoundOnStart() && services_.desktop) services_.desktop->playSound(QStringLiteral("Tink"));

    const int seconds = recordingLimitSeconds(store.maxRecordingSeconds());
    // Each recording gets a new timer, since the timeout's callback carries the limit that was
    // read for this recording.
    if (recordingTimeoutTask_) recordingTimeoutTask_->deleteLater();
    recordingTimeoutTask_ = new QTimer(this);
    recordingTimeoutTask_->setSingleShot(true);
    QPointer<AppDelegate> self(this);
    connect(recordingTimeoutTask_, &QTimer::timeout, this, [self, seconds] {
        // The recording may have ended between the timer's expiry and this call.
        if (!self || !self->isRecording_) return;
        self->menuError("Reached max recording length of " + QString::number(seconds) + "s; auto-stopping.");
        // The flag says that no key tap ended the recording, which makes stopAndTranscribe reset
        // the toggles.
        self->stopAndTranscribe(true);
    });
    recordingTimeoutTask_->start(seconds * 1000);
}

// Gives null when there is no factory or the factory has nothing for this provider; the caller
// refuses the start in both cases. The wrapper ensures destruction on the GUI thread.
std::shared_ptr<CloudASRBackend> AppDelegate::makeCloudBackend(const DictationCycle& cycle) {
    if (!services_.makeCloudBackend) return nullptr;
    return destroyedOnGuiThread(services_.makeCloudBackend(cycle.asrProvider, cycle.volcengineMode, vocabulary_));
}

// Does nothing for a cycle that is no longer current, so a start that fails late cannot end the
// dictation that replaced it.
void AppDelegate::endCycleAfterStartFailure(const std::shared_ptr<DictationCycle>& cycle) {
    if (!cycle || !isCurrent(*cycle)) return;
    isRecording_ = false;
    startFailureShown_ = true;
    if (recordingTimeoutTask_) recordingTimeoutTask_->stop();
    currentCycle_.reset();
    // The failure's error status stays (tool tip and icon) until the next dictation starts: a
    // tray that read "Ready" would leave the user talking into nothing.
    hideHud();
    releaseEscCancelHotKey();
    resetAllHotKeyToggles();
}

// With streaming on, the live transcriber does the capture and reports a failed start through its
// future. Otherwise the recorder writes a file that is transcribed after the stop.
void AppDelegate::startRecordingLocal(const std::shared_ptr<DictationCycle>& cycle) {
    const PreferencesStore& store = PreferencesStore::shared();
    if (store.streamingEnabled()) {
        if (!streamingTranscriber_) return;
        QFuture<void> start = streamingTranscriber_->start(store.modelName(), vocabulary_);
        // Kept so that a stop or cancel can wait until this start has settled.
        streamingStartTask_ = start;
        // Held weakly, so that a slow start does not keep an ended cycle alive.
        std::weak_ptr<DictationCycle> weakCycle = cycle;
        QPointer<AppDelegate> self(this);
        whenFinished<void>(start, this, [self, weakCycle](QFuture<void> f) {
            const auto failure = failureOf(f);
            if (!failure || !self) return;
            Logger::error("Streaming start failed: " + *failure);
            // A cycle that is gone or cancelled was ended by Esc: its refused start is no news.
            const auto c = weakCycle.lock();
            if (!c || c->isCancelled) return;
            self->menuError("Streaming start failed: " + *failure);
            self->endCycleAfterStartFailure(c);
        });
        return;
    }
    if (!recorder_) return;
    // Without a device manager no value is passed, which leaves the recorder with no preferred
    // device.
    recorder_->setPreferredDeviceID(audioDeviceManager_ ? audioDeviceManager_->selectedDeviceID() : std::nullopt);
    // Removes a callback that an earlier cloud dictation may have left; here only the file is
    // wanted.
    recorder_->setOnSamples({});
    recorder_->start();
}

void AppDelegate::startRecordingCloud(const std::shared_ptr<DictationCycle>& cycle) {
    const std::shared_ptr<CloudASRBackend> backend = cycle->cloudBackend;
    if (!backend) {
        Logger::error("startRecordingCloud: no backend for provider " + rawValue(cycle->asrProvider));
        return;
    }
    // Volcengine's partial text is shown in Faithful mode only; the other cloud providers always
    // show theirs.
    const bool streamsPartials =
        cycle->asrProvider != Provider::Volcengine || cycle->volcengineMode == VolcengineMode::Faithful;
    const QString name = displayName(cycle->asrProvider);
    QPointer<AppDelegate> self(this);
    std::weak_ptr<DictationCycle> weakCycle = cycle;
    // Partial text that arrives after the cycle was replaced or dropped must not appear in the HUD
    // of a newer one.
    backend->onPartialText = [self, streamsPartials, weakCycle](const QString& text) {
        const auto c = weakCycle.lock();
        if (!streamsPartials || !self || !c || !self->isCurrent(*c)) return;
        if (self->hudController_) self->hudController_->updateTranscript(text);
    };
    // Only reports the error. The cycle is ended by the start or finish future that fails.
    backend->onError = [self, name](const CloudASRError& error) {
        if (self) self->menuError(error.description());
        Logger::error(name + " error: " + error.description());
    };
    if (recorder_) {
        recorder_->setPreferredDeviceID(audioDeviceManager_ ? audioDeviceManager_->selectedDeviceID() : std::nullopt);
        // The recorder may keep the callback beyond the cycle, so it must not own the backend. The
        // lock keeps the backend alive for the length of one hand-over.
        std::weak_ptr<CloudASRBackend> weakBackend = backend;
        recorder_->setOnSamples([weakBackend](std::span<const float> samples) {
            if (auto b = weakBackend.lock()) b->pushSamples(samples);
        });
        // Capture begins before the backend is told to start, so what the user says while the
        // connection opens is already handed over.
        recorder_->start();
    }
    QFuture<void> start = backend->start(PreferencesStore::shared().preferredLanguage());
    cycle->cloudStartTask = start;
    whenFinished<void>(start, this, [self, weakCycle, name](QFuture<void> f) {
        const auto failure = failureOf(f);
        if (!failure) return;
        // A cycle that is gone or cancelled was ended by Esc, which cancelled the backend: its
        // refused start is no news.
        const auto c = weakCycle.lock();
        if (!c || c->isCancelled) return;
        if (self) self->menuError(name + " start failed: " + *failure);
        Logger::error(name + " start failed: " + *failure);
        // Past this point the shared recorder is stopped, and by now it may be working for a newer
        // dictation.
        if (!self || !self->isCurrent(*c)) return;
        // Ended first, so isRecording_ is already false when the recorder is stopped.
        self->endCycleAfterStartFailure(c);
        if (self->recorder_) {
            self->recorder_->stop();
            self->recorder_->setOnSamples({});
        }
    });
}

// Ends a dictation whose recorder could not start. Reports outside a recording are ignored, and so
// are those during live transcription, whose start failure is handled in startRecordingLocal.
void AppDelegate::recorderStartFailed(const QString& reason) {
    if (!isRecording_ || !currentCycle_) return;
    const std::shared_ptr<DictationCycle> cycle = currentCycle_;
    if (cycle->asrProvider == Provider::LocalWhisper && PreferencesStore::shared().streamingEnabled()) return;
    Logger::error("Recording failed: " + reason);
    menuError("Recording failed: " + reason);
    // Without sound the backend has nothing to transcribe, so it is cancelled and dropped instead
    // of being finished.
    if (cycle->cloudBackend) {
        cycle->cloudBackend->cancel();
        cycle->cloudBackend.reset();
        cycle->cloudStartTask.reset();
    }
    // Marked so that the backend's refused start adds no second message.
    cycle->isCancelled = true;
    if (recorder_) recorder_->setOnSamples({});
    endCycleAfterStartFailure(cycle);
}

// Safe to call when Esc is already held, as on a press during an earlier cycle's transcription:
// the existing hot key stays. Its callback reaches whichever cycle is current when Esc is pressed.
void AppDelegate::installEscCancelHotKey() {
    if (escCancelHotKey_ || !services_.hotKeys) return;
    QPointer<AppDelegate> self(this);
    escCancelHotKey_ = EscapeHotKey::install(services_.hotKeys, [self] {
        // Runs from the event loop because handleEscPress destroys the hot key, which must not
        // happen inside the hot key's own callback.
        QTimer::singleShot(0, self.data(), [self] {
            if (self) self->handleEscPress();
        });
    });
}

// Destroying the object is what gives Esc back; with none held this does nothing.
void AppDelegate::releaseEscCancelHotKey() { escCancelHotKey_.reset(); }

// Needed when a recording ends without a tap of its own key, as by Esc, the time limit or a
// failure, so that the next tap starts a dictation instead of counting as a stop.
void AppDelegate::resetAllHotKeyToggles() {
    for (auto& [identity, manager] : presetHotKeys_) manager->resetToggleState();
}

// For starts refused before isRecording_ was set. The status is left alone, so the message shown
// just before stays visible.
void AppDelegate::bailOutOfCycle() {
    currentCycle_.reset();
    releaseEscCancelHotKey();
    resetAllHotKeyToggles();
}

// During capture the whole cycle is dropped at once. After the stop it is only marked as cancelled
// and stays current, because the stop sequence still has to run to its end and clear it.
void AppDelegate::handleEscPress() {
    if (isRecording_) {
        cancelRecording();
        return;
    }
    if (currentCycle_) {
        currentCycle_->isCancelled = true;
        // The service is not waited for: the cancelled backend's finish fails at once and the
        // stop sequence ends the cycle.
        if (currentCycle_->cloudBackend) currentCycle_->cloudBackend->cancel();
    }
    hideHud();
    Logger::info(QStringLiteral("ESC during transcribe/polish: result will be dropped"));
    releaseEscCancelHotKey();
    resetAllHotKeyToggles();
}

// --- Stopping

void AppDelegate::stopAndTranscribe(bool triggeredByTimeout) {
    if (!isRecording_ || !currentCycle_) return;
    const std::shared_ptr<DictationCycle> cycle = currentCycle_;
    isRecording_ = false;
    if (recordingTimeoutTask_) recordingTimeoutTask_->stop();
    if (injector_) injector_->readClipboardAhead();
    // Measured here, before any waiting, so that it covers the speaking time and not the
    // transcription.
    const double duration = secondsSince(cycle->startedAt, cycle->now());
    if (PreferencesStore::shared().playSoundOnStop() && services_.desktop)
        services_.desktop->playSound(QStringLiteral("Pop"));
    renderMenu(AppStatus::Transcribing, QStringLiteral("Transcribing..."));
    if (hudController_) hudController_->updatePhase(HudState::Phase::Transcribing);
    if (triggeredByTimeout) resetAllHotKeyToggles();
    std::optional<QFuture<void>> streamingStart = std::move(streamingStartTask_);
    // A moved-from optional still counts as engaged, so it is emptied explicitly; otherwise the
    // next stop would wait on a spent future.
    streamingStartTask_.reset();
    QPointer<AppDelegate> self(this);
    // Deferred so that the hot key's or timer's handler returns first. The callback owns the
    // cycle, which keeps it alive when a new press replaces currentCycle_.
    QTimer::singleShot(0, this, [self, cycle, streamingStart, duration] {
        if (self) self->runStopSequence(cycle, streamingStart, duration);
    });
}

// Waits for a live start that is still under way and then picks the local or cloud path by the
// cycle's provider, not by the current setting.
void AppDelegate::runStopSequence(std::shared_ptr<DictationCycle> cycle, std::optional<QFuture<void>> streamingStart,
                                  double duration) {
    QPointer<AppDelegate> self(this);
    auto next = [self, cycle, duration] {
        if (!self) return;
        if (cycle->asrProvider == Provider::LocalWhisper)
            self->stopLocal(cycle, duration);
        else if (supportsASR(cycle->asrProvider))
            self->stopCloud(cycle, duration);
        else {
            Logger::error("Stop task saw non-ASR provider: " + rawValue(cycle->asrProvider));
            self->endEarly(cycle);
        }
    };
    if (streamingStart)
        whenFinished<void>(*streamingStart, this, [next](QFuture<void>) { next(); });
    else
        next();
}

// The choice depends on whether the live transcriber is active, not on the setting, which may have
// changed since the start.
void AppDelegate::stopLocal(const std::shared_ptr<DictationCycle>& cycle, double duration) {
    QPointer<AppDelegate> self(this);
    if (streamingTranscriber_ && streamingTranscriber_->isActive()) {
        whenFinished<StreamingStopResult>(streamingTranscriber_->stop(), this,
                                          [self, cycle, duration](QFuture<StreamingStopResult> f) {
                                              if (!self) return;
                                              const StreamingStopResult result = f.result();
                                              self->finishStop(cycle, result.output, result.audioURL, duration);
                                          });
        return;
    }
    // Nothing captured means nothing to paste, so this and the missing file below end the cycle
    // without an error.
    if (!recorder_) return endEarly(cycle);
    whenFinished<std::optional<QString>>(
        recorder_->stop(), this, [self, cycle, duration](QFuture<std::optional<QString>> f) {
            if (!self) return;
            const std::optional<QString> file = f.result();
            if (!file || !self->transcriber_) return self->endEarly(cycle);
            whenFinished<TranscriptionOutput>(
                self->transcriber_->transcribe(*file), self,
                [self, cycle, duration, file](QFuture<TranscriptionOutput> t) {
                    if (!self) return;
                    // Asked before result(), which would throw the stored exception again.
                    if (const auto failure = failureOf(t)) return self->failStop(cycle, *failure);
                    self->finishStop(cycle, t.result(), file, duration);
                });
        });
}

// The recorder is stopped first and finish() is asked only afterwards, so the last samples reach
// the backend before it is told that no more will come.
void AppDelegate::stopCloud(const std::shared_ptr<DictationCycle>& cycle, double duration) {
    QPointer<AppDelegate> self(this);
    auto afterRecorder = [self, cycle, duration](std::optional<QString> file) {
        if (!self) return;
        if (self->recorder_) self->recorder_->setOnSamples({});
        // A failed or cancelled start has already taken the backend from the cycle; there is no
        // transcript to wait for.
        if (!cycle->cloudBackend) return self->endEarly(cycle);
        // Asked at once, also while the connection still opens: the backend waits for its start
        // itself (and fails with the start's error), and its deadline runs from this stop.
        whenFinished<TranscriptionOutput>(
            cycle->cloudBackend->finish(), self, [self, cycle, duration, file](QFuture<TranscriptionOutput> f) {
                if (!self) return;
                // Released before the outcome is handled, so the connection does not stay around
                // through polishing and pasting.
                cycle->cloudBackend.reset();
                cycle->cloudStartTask.reset();
                if (const auto failure = failureOf(f)) return self->failStop(cycle, *failure);
                self->finishStop(cycle, f.result(), file, duration);
            });
    };
    // Without a recorder the same steps run, only with no audio file to pass on.
    if (!recorder_) return afterRecorder(std::nullopt);
    whenFinished<std::optional<QString>>(recorder_->stop(), this,
                                         [afterRecorder](QFuture<std::optional<QString>> f) { afterRecorder(f.result()); });
}

void AppDelegate::endEarly(const std::shared_ptr<DictationCycle>& cycle) {
    // A stale cycle leaves the newer one's status, HUD and keys alone.
    if (ownsUI(*cycle)) {
        renderMenu(AppStatus::Ready);
        hideHud();
        // ownsUI also holds when no cycle is current, so the reset is tied to this cycle being the
        // current one.
        if (isCurrent(*cycle)) currentCycle_.reset();
        releaseEscCancelHotKey();
        resetAllHotKeyToggles();
    }
    emit cycleEnded();
}

// Ends a cycle whose transcription failed. How much it shows depends on who has the UI: the
// current cycle returns the menu to ready, while one that was replaced by a newer dictation only
// records the error.
void AppDelegate::failStop(const std::shared_ptr<DictationCycle>& cycle, const QString& failure) {
    if (cycle->cloudBackend) cycle->cloudBackend->cancel();
    cycle->cloudBackend.reset();
    cycle->cloudStartTask.reset();
    if (cycle->isCancelled) {
        // Esc cancelled the backend: its failure is the cancel itself, no news to the user.
        cycle->log(QStringLiteral("esc-cancelled"), {{"note", "dropping result"}});
        return endEarly(cycle);
    }
    // A cloud failure names its service, whichever step it came from.
    QString description = failure;
    if (cycle->asrProvider != Provider::LocalWhisper) {
        // A bare "timeout" from a service displayed as Deepgram becomes "Deepgram: timeout"; a
        // text that already contains the name is left as it is.
        const QString name = displayName(cycle->asrProvider);
        if (!description.contains(name)) description = name + ": " + description;
    }
    Logger::error("Transcription failed: " + description);
    if (isCurrent(*cycle)) {
        // The message goes first and the ready status after it.
        menuError("Transcription failed: " + description);
        hideHud();
        renderMenu(AppStatus::Ready, readyDetail());
        currentCycle_.reset();
        releaseEscCancelHotKey();
        resetAllHotKeyToggles();
    } else if (!currentCycle_) {
        // Its start already ended the cycle: the failure stays the status.
        menuError("Transcription failed: " + description);
        hideHud();
    } else if (menuBarController_) {
        // A newer dictation has the status now, so the error is recorded without disturbing it.
        menuBarController_->recordError("Transcription failed: " + description);
    }
    emit cycleEnded();
}

// Hands the transcript on and tidies up when finalizeTranscription calls back. An unconfirmed
// transcript is reported before that, so that errors from later steps can take its place.
void AppDelegate::finishStop(const std::shared_ptr<DictationCycle>& cycle, const TranscriptionOutput& output,
                             const std::optional<QString>& audioURL, double duration) {
    QPointer<AppDelegate> self(this);
    // Text the service never confirmed is pasted, but never passes for a clean success: the
    // error line says so (a later, more pressing message such as a failed paste replaces it).
    const QString unfinished = output.unfinished;
    if (!unfinished.isEmpty()) {
        Logger::error(unfinished);
        if (ownsUI(*cycle))
            menuError(unfinished);
        else if (menuBarController_)
            menuBarController_->recordError(unfinished);
    }
    finalizeTranscription(cycle, output, audioURL, duration, [self, cycle, unfinished] {
        if (!self) return;
        // Asked again here, because a new dictation may have started while this one was being
        // polished.
        if (self->ownsUI(*cycle)) {
            // Comparing with the last error tells whether the notice was replaced or cleared
            // meanwhile. While it still stands, the ready status is left out so as not to hide it.
            const bool stillShown = !unfinished.isEmpty() && self->menuBarController_ &&
                                    self->menuBarController_->lastError() == unfinished;
            if (!stillShown) self->renderMenu(AppStatus::Ready, self->readyDetail());
            if (self->isCurrent(*cycle)) self->currentCycle_.reset();
            self->releaseEscCancelHotKey();
            // Every ending but the user's own stop tap leaves the toggles fresh.
            self->resetAllHotKeyToggles();
        }
        emit self->cycleEnded();
    });
}

// Drops a dictation during capture. The cycle is cleared at once and no stop sequence follows, so
// there is no transcript and cycleEnded is not emitted.
void AppDelegate::cancelRecording() {
    if (!isRecording_) return;
    isRecording_ = false;
    if (recordingTimeoutTask_) recordingTimeoutTask_->stop();
    std::optional<QFuture<void>> streamingStart = std::move(streamingStartTask_);
    streamingStartTask_.reset();
    if (const std::shared_ptr<DictationCycle> cycle = currentCycle_) {
        // Marked before the backend is cancelled, so that the watcher of a start failing because
        // of it sees the mark and stays silent.
        cycle->isCancelled = true;
        currentCycle_.reset();
        if (cycle->cloudBackend) cycle->cloudBackend->cancel();
        cycle->cloudBackend.reset();
        cycle->cloudStartTask.reset();
    }
    if (recorder_) recorder_->setOnSamples({});
    QPointer<AppDelegate> self(this);
    // Asks isActive only when it runs, after a pending live start has settled; asked earlier, a
    // transcriber still starting could be missed and go on capturing. The futures of both stops
    // are ignored, since their results are not wanted.
    auto stopCapture = [self] {
        if (!self) return;
        if (self->streamingTranscriber_ && self->streamingTranscriber_->isActive())
            self->streamingTranscriber_->stop();
        else if (self->recorder_)
            self->recorder_->stop();
    };
    if (streamingStart)
        whenFinished<void>(*streamingStart, this, [stopCapture](QFuture<void>) { stopCapture(); });
    else
        QTimer::singleShot(0, this, stopCapture);
    // Done without waiting for the capture to stop, so the user sees the cancel immediately.
    hideHud();
    renderMenu(AppStatus::Ready);
    releaseEscCancelHotKey();
    resetAllHotKeyToggles();
    Logger::info(QStringLiteral("Recording cancelled by ESC"));
}

}  // namespace tv
