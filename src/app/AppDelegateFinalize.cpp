/*
 * Takes a finished transcription to its end: it filters it, optionally has a language model polish
 * it, pastes the result or clears the field, and records it. finalizeTranscription picks the
 * route; the model route goes through runPolishPipeline and attemptPolish and comes back by
 * callback, while the bypass route builds its result on the spot. Both meet in deliverPolished,
 * which decides by success, empty text, cancellation and whether the cycle still owns the UI.
 * History and metadata writes that must wait for a paste sit in pendingRecords_ until
 * flushPendingRecords runs them. Polishers in use are held in polishers_ until they have answered.
 */
#include "app/AppDelegate.h"
#include "base/QueuedCall.h"

#include "app/EditGuards.h"
#include "app/HallucinationFilter.h"
#include "base/Logger.h"
#include "base/TextMetrics.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesStore.h"
#include "refinement/PolishContextRules.h"
#include "shell/HudController.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tv {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Log lines report texts by this count, so the dictated words themselves stay out of them.
QString count(const QString& text) { return QString::number(TextMetrics::characterCount(text)); }
QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// Transcripts and field text stay out of the log: a quoted value becomes its length.
LogFields lengthsOnly(const LogFields& fields, const QStringList& textKeys) {
    LogFields out;
    for (const auto& [key, value] : fields) {
        // The 2 taken off stands for the surrounding quotes, so a listed key must hold a quoted
        // value: "abc" with its quotes counts 5 and is logged as 3 under the key with Len added.
        if (textKeys.contains(key))
            out.append({key + "Len", QString::number(TextMetrics::characterCount(value) - 2)});
        else
            out.append({key, value});
    }
    return out;
}

}  // namespace

// Without a replacement service the text comes back unchanged, so callers need no check of their
// own.
QString AppDelegate::applyReplacements(const QString& text) const {
    return wordReplacements_ ? wordReplacements_->apply(text) : text;
}

// Runs done on each route: at once for a dropped or bypassed transcript, and from the pipeline's
// callback when a model runs. The one exception is a delegate destroyed before the polisher
// answers; then neither delivery nor done happens.
void AppDelegate::finalizeTranscription(std::shared_ptr<DictationCycle> cycle, TranscriptionOutput raw,
                                        std::optional<QString> audioURL, std::optional<double> duration,
                                        std::function<void()> done) {
    cycle->recordingStoppedAt = cycle->now();
    // A transcript dropped here reaches neither the clipboard nor the history. The HUD is hidden
    // only if this cycle still owns it, since a newer one may be showing its own state there.
    if (HallucinationFilter::isHallucination(raw.text)) {
        Logger::info("Dropping Whisper hallucination: len=" + count(raw.text));
        if (ownsUI(*cycle)) hideHud();
        return done();
    }
    cycle->log(QStringLiteral("transcribed"),
               {{"lang", raw.language.value_or(QStringLiteral("nil"))}, {"len", count(raw.text)}});

    const PreferencesStore& store = PreferencesStore::shared();
    const Provider globalLLM = store.llmProvider();
    // The reason is worked out for any preset but counts only together with runsLLM: a preset
    // without a model step takes the verbatim route below and its result carries no skip reason.
    const auto skipReason = shortDictationBypassReason(cycle->preset, raw.text, store);
    const bool runsLLM = cycle->preset.runsLLM();
    // The phase changes only when a model is really going to run. A bypassed cycle goes straight
    // to delivery, and a replaced one must not overwrite the newer cycle's HUD.
    if (runsLLM && !skipReason && hudController_ && ownsUI(*cycle)) {
        const auto phase = cycle->preset.isEdit()               ? HudState::Phase::Editing
                           : cycle->preset.outputsTranslation() ? HudState::Phase::Translating
                                                                : HudState::Phase::Refining;
        hudController_->updatePhase(phase);
        hudController_->updateTranscript(QString());
        if (globalLLM == Provider::LocalMLX && services_.localLLM) {
            const LocalLLMChoice choice = store.localLLMChoice();
            if (!services_.localLLM->isLoaded(choice))
                hudController_->updateTranscript(
                    (services_.localLLM->isModelOnDisk(choice) ? "Loading " : "Downloading ") + shortName(choice) +
                    QStringLiteral("\u2026"));
        }
    }
    // Taken before the routes split, so the tookMs logged at delivery covers the whole pipeline,
    // including a failed first attempt and the pause before its retry.
    const CycleTime polishStart = cycle->now();

    if (runsLLM && !skipReason) {
        LogFields fields{{"provider", rawValue(globalLLM)}, {"inputLen", count(raw.text)}};
        const auto& field = cycle->fieldContext;
        if (!field) {
            fields.append({QStringLiteral("fieldContext"), QStringLiteral("nil")});
        } else {
            fields.append({QStringLiteral("fieldFullLen"), field->fullValue ? count(*field->fullValue) : QStringLiteral("0")});
            if (cycle->preset.isEdit()) {
                fields.append({QStringLiteral("editTargetSource"),
                               field->hasSelection() ? QStringLiteral("selection") : QStringLiteral("fullField")});
                fields.append({"editTargetLen", count(field->editTarget().value_or(QString()))});
            } else {
                fields.append({"precedingLen", count(field->precedingText(500).value_or(QString()))});
                fields.append({"followingLen", count(field->followingText(200).value_or(QString()))});
            }
        }
        cycle->log(QStringLiteral("polish-start"), fields);
        // The answer can arrive after the delegate is gone, hence the guarded pointer. The
        // callback holds its own copies of raw and audioURL and a share of the cycle, because this
        // call has returned by then.
        QPointer<AppDelegate> self(this);
        runPolishPipeline(raw.text, *cycle, raw.language, duration,
                          [self, cycle, raw, audioURL, duration, polishStart, done](PolishOutput result) {
                              if (!self) return;
                              self->deliverPolished(cycle, raw, audioURL, duration, std::move(result), polishStart);
                              done();
                          });
        return;
    }

    // The bypass result has the same shape as a polished one, so delivery needs no separate path.
    // success lets the text through to the paste, and llmRan false keeps it from the learner,
    // which needs a model's answer to compare.
    PolishOutput result;
    result.text = applyReplacements(raw.text);
    result.provider = cycle->asrProvider;
    result.success = true;
    result.llmRan = false;
    if (runsLLM) {
        // Carried along because polisherKind looks at it first: the provider set above is the
        // speech provider, not a model that polished anything.
        result.skipReason = skipReason;
        cycle->log(QStringLiteral("polish-skipped"),
                   {{"reason", "short_utterance"}, {"note", "short dictation bypassed LLM; wordReplacements applied"}});
    } else {
        cycle->log(QStringLiteral("verbatim-replaced"), {{"note", "wordReplacements applied; no LLM call"}});
    }
    deliverPolished(cycle, raw, audioURL, duration, std::move(result), polishStart);
    done();
}

// The order of the tests matters. Successful text is checked for cancellation, then for a refused
// Edit, and only then learned from, pasted and recorded. A successful empty result means clearing
// the field for an Edit and nothing for other presets. A failure falls through to the end, where
// the raw transcript is rescued.
void AppDelegate::deliverPolished(const std::shared_ptr<DictationCycle>& cycle, const TranscriptionOutput& raw,
                                  const std::optional<QString>& audioURL, std::optional<double> duration,
                                  PolishOutput result, CycleTime polishStart) {
    const qint64 tookMs = CycleLogContext::wholeMilliseconds(polishStart, cycle->now());
    const PresetIdentity& preset = cycle->preset;
    // Done before anything looks at the text, so the logged length, the empty test and the
    // too-short check all judge what would really be pasted.
    if (preset.isEdit()) result.text = EditGuards::ripEditTemplateMarkers(result.text);
    if (preset.runsLLM()) {
        cycle->log(QStringLiteral("polish-done"),
                   {{"provider", rawValue(result.provider)},
                    {"success", boolText(result.success)},
                    {"llmRan", boolText(result.llmRan)},
                    {"skipReason", result.skipReason ? logName(*result.skipReason) : QStringLiteral("nil")},
                    {"outputLen", count(result.text)},
                    {"tookMs", QString::number(tookMs)}});
    }
    // A replaced cycle keeps its hands off the newer one's HUD, status and keys.
    const bool current = ownsUI(*cycle);
    const bool superseded = !current;
    const QString& text = result.text;

    if (result.success && !text.isEmpty()) {
        // Esc first: a cancelled Edit leaves neither the clipboard nor the history touched.
        if (cycle->isCancelled) {
            cycle->log(QStringLiteral("esc-cancelled"), {{"note", "dropping result"}});
            if (current) hideHud();
            return;
        }
        // A refused Edit is not injected, so the field keeps its content. The model's answer is
        // still put on the clipboard and in the history, and the history is written directly
        // because no paste is under way.
        if (const auto refusal = EditGuards::tooShortRefusal(preset, cycle->fieldContext, raw.text, text)) {
            if (injector_) injector_->copyToClipboard(text);
            appendHistory(text, raw, audioURL, duration);
            cycle->log(EditGuards::kRefusedPhase, lengthsOnly(refusal->logFields, {"instruction"}));
            // Only the cycle that owns the UI goes through menuError; a replaced one just has its
            // message recorded.
            if (current)
                menuError(refusal->menuMessage);
            else if (menuBarController_)
                menuBarController_->recordError(refusal->menuMessage);
            if (current) hideHud();
            return;
        }
        // The learner compares what the polisher was given with its answer, both after the word
        // replacements, so the user's own rules never come back as suggestions. An Edit
        // instruction is not a transcript of the text it rewrites: nothing to learn from it.
        if (result.llmRan && !preset.outputsTranslation() && !preset.isEdit() && shadowLearner_)
            shadowLearner_->record(result.input, text);
        // A stale result loses only its paste. It has already been offered to the learner and is
        // still recorded below, so the user can find the text in the history.
        if (superseded) {
            cycle->log(QStringLiteral("superseded"), {{"note", "newer cycle exists; dropping inject for stale result"}});
        } else {
            const ReplaceMode mode = EditGuards::replaceMode(preset, *cycle);
            cycle->log(QStringLiteral("inject-enqueued"), {{"outputLen", count(text)}, {"mode", replaceModeName(mode)}});
            if (injector_) injector_->inject(text, mode, cycle->logContext());
            releaseEscCancelHotKey();
            hideHud();
            resetAllHotKeyToggles();
        }
        // Captures by value because the closure may run long after this call; text is a reference
        // into result, yet the capture copies the string. The bare this is enough, since a waiting
        // closure lives in the delegate's own pendingRecords_. The metadata preference, the
        // creation time and the model names are read when it runs, not when it is queued.
        auto record = [this, cycle, raw, text, audioURL, duration, result] {
            appendHistory(text, raw, audioURL, duration);
            if (PreferencesStore::shared().writeTranscriptMetadata())
                writeMetadata(*cycle, raw, text, audioURL, duration, result);
        };
        // With no paste queued there is no job whose end would trigger the write, so the record is
        // made now.
        if (superseded || !injector_) {
            record();
        } else {
            // The history and metadata writes wait for the disk, and this thread also answers the
            // target's request for the pasted text: they run once the paste job has finished.
            pendingRecords_.push_back(std::move(record));
        }
        return;
    }

    if (result.success) {
        // An empty answer to an Edit is a valid result: the instruction asked for the text to go.
        // For a dictation it only means there is nothing to paste.
        if (preset.isEdit()) {
            // Cancellation is tested again because an empty result never enters the branch above.
            // Without this, a cancelled Edit would still wipe the field.
            if (cycle->isCancelled) {
                cycle->log(QStringLiteral("esc-cancelled"), {{"note", "dropping result"}});
                if (current) hideHud();
                return;
            }
            if (superseded) {
                // Clearing now would hit whatever field the newer dictation is aimed at.
                cycle->log(QStringLiteral("superseded"), {{"note", "newer cycle exists; not clearing for stale result"}});
                return;
            }
            // The scope comes from the field context kept in the cycle, and the same value goes to
            // the log and to the injector. A clear adds no history entry, as there is no text to
            // store.
            const ClearScope scope = EditGuards::clearScope(cycle->fieldContext);
            cycle->log(EditGuards::kClearPhase, EditGuards::clearLogFields(scope));
            if (injector_) injector_->clearField(scope, cycle->logContext());
            releaseEscCancelHotKey();
            hideHud();
            resetAllHotKeyToggles();
            return;
        }
        Logger::info(QStringLiteral("Transcription empty"));
        if (current) hideHud();
        return;
    }

    // The rescue starts from the transcript as the recogniser gave it, trimmed, not from
    // result.text, which has been through the word replacements.
    const QString fallback = raw.text.trimmed();
    bool saved = false;
    // A transcript of nothing but whitespace, or a cancelled cycle, leaves the clipboard and
    // history alone. saved then stays false, and the message below does not promise a copy that
    // was not made.
    if (!fallback.isEmpty() && !cycle->isCancelled) {
        if (injector_) injector_->copyToClipboard(fallback);
        appendHistory(fallback, raw, audioURL, duration);
        saved = true;
    }
    const QString head =
        preset.outputsTranslation() ? QStringLiteral("Translation failed") : preset.displayName() + " failed";
    const QString message =
        saved ? head + ". Raw transcript copied to clipboard \u2014 Ctrl+V to paste, or find it in Recent Transcripts."
              : head + ". Check your LLM backend.";
    cycle->log(QStringLiteral("polish-failed"),
               {{"rawRecoverable", boolText(saved)}, {"clipboardSavedToHistory", boolText(saved)}});
    if (current)
        menuError(message);
    else if (menuBarController_)
        menuBarController_->recordError(message);
    if (current) hideHud();
}

// Runs the waiting writes in the order they were queued, each once. The list is swapped out first,
// so a record queued while these run lands in the emptied member and cannot disturb the loop; it
// waits for the next flush.
void AppDelegate::flushPendingRecords() {
    std::vector<std::function<void()>> records;
    records.swap(pendingRecords_);
    for (const auto& record : records) record();
}

void AppDelegate::appendHistory(const QString& text, const TranscriptionOutput& raw,
                                const std::optional<QString>& audioURL, std::optional<double> duration) {
    if (!history_) return;
    HistoryEntry entry;
    entry.id = QUuid::createUuid();
    entry.createdAt = QDateTime::currentDateTime();
    entry.text = text;
    entry.language = raw.language;
    // Only the file name is kept, not the folder: /a/b/rec.wav is stored as rec.wav.
    if (audioURL) entry.audioFilename = QFileInfo(*audioURL).fileName();
    entry.durationSeconds = duration;
    // The append stands in the initialiser, so it happens even without a menu bar controller; only
    // the report of a failure depends on one.
    if (const auto failure = history_->append(entry); failure && menuBarController_)
        menuBarController_->recordError(QStringLiteral("History could not be saved (") + *failure +
                                        QStringLiteral("). The transcript stays in Recent Transcripts and is "
                                                       "saved with the next one."));
}

QString AppDelegate::polisherKind(const PolishOutput& result) {
    const PreferencesStore& store = PreferencesStore::shared();
    // Must come before the switch, because a bypassed result names the speech provider and would
    // otherwise be labelled by it.
    if (result.skipReason) return QStringLiteral("LLM skipped \u00B7 short");
    switch (result.provider) {
        case Provider::LocalMLX: return displayName(result.provider) + kMiddleDot + shortName(store.localLLMChoice());
        case Provider::Doubao: {
            const QString model = store.doubaoModel();
            return model.isEmpty() ? displayName(result.provider) : displayName(result.provider) + kMiddleDot + model;
        }
        case Provider::OpenAICompat:
            // An endpoint without a model still shows its name, followed by "(no model)". With no
            // active endpoint the provider's general name is used.
            if (const auto endpoint = store.activeOpenAICompatEndpoint())
                return endpoint->name + kMiddleDot + (endpoint->model.isEmpty() ? "(no model)" : endpoint->model);
            return displayName(result.provider);
        default: return QStringLiteral("none");
    }
}

QString AppDelegate::speechModelLabel(Provider provider) {
    const PreferencesStore& store = PreferencesStore::shared();
    const QString name = displayName(provider);
    // An empty setting gives the bare provider name, so the label never ends in a dangling
    // separator.
    auto with = [&name](const QString& setting) { return setting.isEmpty() ? name : name + kMiddleDot + setting; };
    switch (provider) {
        case Provider::LocalWhisper: return with(modelShortName(store.modelName()));
        case Provider::Dashscope: return with(store.dashscopeModel());
        case Provider::Deepgram: return with(store.deepgramModel());
        case Provider::Soniox: return with(store.sonioxModel());
        case Provider::Tencent: return with(store.tencentEngineModel());
        case Provider::Iflytek: return with(store.iflytekLang());
        case Provider::Speechmatics: return with(store.speechmaticsLanguage());
        default: return name;
    }
}

// Stores the raw and the delivered text side by side. The record gets a fresh id, different from
// that of the history entry for the same dictation; the audio file name, when there is one, is
// what both carry.
void AppDelegate::writeMetadata(const DictationCycle& cycle, const TranscriptionOutput& raw, const QString& delivered,
                                const std::optional<QString>& audioURL, std::optional<double> duration,
                                const PolishOutput& result) {
    if (!transcriptStore_) return;
    TranscriptMetadataRecord record;
    record.id = QUuid::createUuid();
    record.createdAt = QDateTime::currentDateTime();
    if (audioURL) record.audioFilename = QFileInfo(*audioURL).fileName();
    record.durationSeconds = duration;
    record.rawText = raw.text;
    record.polishedText = delivered;
    record.language = raw.language;
    record.polisherKind = polisherKind(result);
    record.modelName = speechModelLabel(cycle.asrProvider);
    for (const TranscriptionSegmentSummary& s : raw.segments) record.segments.append({s.start, s.end, s.text});
    transcriptStore_->save(record);
    if (searchIndex_) searchIndex_->upsert(record);
}

// --- Polish pipeline

Provider AppDelegate::resolveEffectiveLLMProvider(Provider requested) {
    // Any other value, including a provider that only does speech, falls back to the local model,
    // so the polisher is always built for one of these three.
    if (requested == Provider::Doubao || requested == Provider::OpenAICompat) return requested;
    return Provider::LocalMLX;
}

// Builds a new polisher for each call. The reasoning preference reaches Doubao and the
// OpenAI-compatible endpoints; the local model is passed false and gets the download progress
// callback instead.
std::unique_ptr<Polisher> AppDelegate::polisherFor(Provider provider,
                                                   const std::optional<OpenAICompatEndpoint>& endpointOverride) {
    const bool disableReasoning = PreferencesStore::shared().disableReasoningDuringPolish();
    if (provider == Provider::Doubao)
        return LLMCatalog::makePolisher(LLMSelection::fixed(Provider::Doubao), std::nullopt, disableReasoning);
    if (provider == Provider::OpenAICompat) {
        // An endpoint chosen for this cycle is selected by its id; otherwise the provider's fixed
        // selection is used.
        const LLMSelection selection = endpointOverride ? LLMSelection::endpoint(endpointOverride->id)
                                                        : LLMSelection::fixed(Provider::OpenAICompat);
        return LLMCatalog::makePolisher(selection, std::nullopt, disableReasoning);
    }
    std::function<void(double)> progress;
    if (provider == Provider::LocalMLX) {
        QPointer<AppDelegate> self(this);
        progress = [self](double fraction) {
            // The HUD is updated in a queued call, and self is tested inside it because the
            // delegate can vanish between queueing and running. The fraction is rounded to whole
            // percent: 0.426 shows as 43%.
            queueCall(
                self.data(),
                [self, fraction] {
                    if (self && self->hudController_)
                        self->hudController_->updateTranscript(
                            "Downloading LLM: " + QString::number(std::lround(fraction * 100)) + "%");
                });
        };
    }
    return LLMCatalog::makePolisher(LLMSelection::fixed(Provider::LocalMLX), std::nullopt, false, std::move(progress));
}

// Gathers everything the model needs into a context, picks the provider and hands over to
// attemptPolish. cycle and text are used only before this returns; the later callback has its own
// copy of the prepared input.
void AppDelegate::runPolishPipeline(const QString& text, const DictationCycle& cycle,
                                    const std::optional<QString>& language, std::optional<double> duration,
                                    std::function<void(PolishOutput)> done) {
    const PreferencesStore& store = PreferencesStore::shared();
    const PresetIdentity& preset = cycle.preset;
    PolishContext context;
    context.preset = preset;
    context.targetLanguage = PolishContextRules::targetLanguage(preset);
    // The three reloads come before the dictionary is filled and before the replacements are
    // applied below, so changes to those files count from this dictation on.
    if (vocabulary_) vocabulary_->reloadIfChanged();
    if (wordReplacements_) wordReplacements_->reloadIfChanged();
    if (smartCorrections_) smartCorrections_->reloadIfChanged();
    context.language = language;
    if (cycle.appSnapshot) {
        context.frontmostBundleID = cycle.appSnapshot->bundleID;
        context.frontmostAppName = cycle.appSnapshot->localizedName;
    }
    context.recordingDurationSeconds = duration;
    context.fieldContext = cycle.fieldContext;
    PolishContextRules::fillDictionary(context, vocabulary_ ? vocabulary_->currentEntries() : QStringList{},
                                       wordReplacements_ ? wordReplacements_->rules() : QList<WordReplacementRule>{},
                                       smartCorrections_ ? smartCorrections_->corrections()
                                                         : QList<SmartCorrectionsRule>{});
    context.autoSpaceCJKLatin = store.autoSpaceCJKLatin();
    context.llmSelectionOverride = cycle.llmSelectionOverride;

    // Replacements are applied before the model sees the text and again to its answer, since the
    // model may bring back a spelling that a rule had changed.
    const QString input = applyReplacements(text);
    const Provider global = store.llmProvider();
    const auto& override = cycle.llmSelectionOverride;
    const std::optional<Provider> overrideProvider = override ? override->provider() : std::nullopt;
    // The cycle's override wins over the global setting, which is used when there is no override
    // or the override names no provider.
    const Provider requested = overrideProvider.value_or(global);
    const Provider effective = resolveEffectiveLLMProvider(requested);
    if (effective != requested)
        Logger::info("LLM provider " + rawValue(requested) + " not usable; using " + rawValue(effective));
    if (override && (!overrideProvider || *overrideProvider != global))
        Logger::info("Smart Routing LLM override: " + LLMCatalog::displayName(*override) + " (global default is " +
                     rawValue(global) + ")");
    std::optional<OpenAICompatEndpoint> endpointOverride;
    if (override) endpointOverride = override->resolvedEndpoint(store.openAICompatEndpoints());

    std::shared_ptr<Polisher> polisher = polisherFor(effective, endpointOverride);
    QPointer<AppDelegate> self(this);
    attemptPolish(polisher, effective, input, context, [self, effective, input, done](const PolishOutcome& outcome) {
        if (!self) return;
        PolishOutput result;
        result.provider = effective;
        result.llmRan = true;
        // Kept for the learner, which must compare the answer with the text the model was given
        // rather than with the raw transcript.
        result.input = input;
        if (outcome.ok) {
            result.text = self->applyReplacements(outcome.text);
            result.success = true;
        } else {
            Logger::error("Polisher " + rawValue(effective) + " failed after retry: " + outcome.error);
            self->menuError("Polisher " + displayName(effective) + " failed: " + outcome.error);
            result.text = self->applyReplacements(input);
            result.success = false;
        }
        done(std::move(result));
    });
}

// Runs the polisher and, for the two non-local providers, tries once more after a failure. Without
// a polisher, done is called with a failure before this returns, so a caller must be ready for an
// immediate answer.
void AppDelegate::attemptPolish(std::shared_ptr<Polisher> polisher, Provider provider, const QString& text,
                                const PolishContext& context, std::function<void(const PolishOutcome&)> done) {
    if (!polisher) return done(PolishOutcome::failure(QStringLiteral("No polisher is available.")));
    // Kept until its last completion has run, and let go a turn later, outside its own callback.
    const quint64 ticket = ++polisherTicket_;
    // The ticket gives each run its own entry, so overlapping cycles cannot release each other's
    // polisher.
    polishers_[ticket] = polisher;
    QPointer<AppDelegate> self(this);
    auto finish = [self, ticket, done](const PolishOutcome& outcome) {
        done(outcome);
        if (self) QTimer::singleShot(0, self.data(), [self, ticket] { if (self) self->polishers_.erase(ticket); });
    };
    Polisher* raw = polisher.get();
    // The callback holds a bare pointer, and the entry in polishers_ is what keeps it valid, also
    // through the pause before a retry. finish alone removes that entry, so every ending here has
    // to go through it.
    raw->polish(text, context, this, [self, raw, provider, text, context, finish](const PolishOutcome& first) {
        const bool retries = provider == Provider::Doubao || provider == Provider::OpenAICompat;
        if (first.ok || !retries || !self) return finish(first);
        Logger::info("Polisher " + rawValue(provider) + " first attempt failed (" + first.error + "); retrying once");
        // The timer is tied to the delegate: if that is destroyed during the 400 ms, the retry is
        // dropped and raw is not touched. The second outcome goes straight to finish, good or bad,
        // so there is no third attempt.
        QTimer::singleShot(400, self.data(), [self, raw, text, context, finish] {
            raw->polish(text, context, self.data(), finish);
        });
    });
}

}  // namespace tv
