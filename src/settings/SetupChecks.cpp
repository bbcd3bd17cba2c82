/*
 * Works out whether dictation can run and words the answer as rows for the microphone,
 * accessibility, speech recognition, the LLM and the hot keys. The system probes are separate from
 * the rows: readinessRows() takes their answers as input and adds what it reads from the settings.
 * The LLM and hot key checks share one rule for which styles matter, so they cannot disagree about
 * it. The LLM selection itself comes from LLMCatalog, not from the store passed in.
 */
#include "settings/SetupChecks.h"

#include "config/LLMCatalog.h"
#include "platform/Accessibility.h"
#include "platform/audio/AudioCapture.h"
#include "shell/HotKeyBinding.h"

namespace tv {

// The capture object is shared, but the accessibility pointer is not owned and must outlive the
// probes. Either may be null, and its probe then answers false.
SystemSetupProbes::SystemSetupProbes(std::shared_ptr<AudioCapture> capture, Accessibility* accessibility)
    : capture_(std::move(capture)), accessibility_(accessibility) {}

bool SystemSetupProbes::microphoneReady() {
    if (!capture_) return false;
    const std::optional<int> inputs = capture_->serverInputCount();
    // An unknown count and a count of 0 both mean not ready; only a known count of 1 or more
    // passes.
    return inputs && *inputs > 0;
}

// Off the GUI thread: the object's own connection belongs to the thread that reads focus.
bool SystemSetupProbes::accessibilityTrusted() { return accessibility_ && accessibility_->probeTrust(2000); }

namespace SetupChecks {
namespace {

// A style matters only when it is enabled and also has a hot key. An enabled style whose hot key
// is disabled cannot be invoked by one, so it neither satisfies the hot key check nor calls for an
// LLM.
bool counts(const PresetIdentity& identity, const PreferencesStore& store) {
    return store.isPresetEnabled(identity) && !hotKey(identity, store).isDisabled();
}

// Built-in styles come first, then the custom ones in stored order; enabledIdentities() keeps that
// order.
QList<PresetIdentity> candidates(const PreferencesStore& store) {
    QList<PresetIdentity> all = PresetIdentity::allBuiltIn();
    for (const CustomPreset& preset : store.customPresets()) all.append(PresetIdentity::custom(preset.id));
    return all;
}

}  // namespace

QList<PresetIdentity> enabledIdentities(const PreferencesStore& store) {
    QList<PresetIdentity> kept;
    for (const PresetIdentity& identity : candidates(store))
        if (counts(identity, store)) kept.append(identity);
    return kept;
}

// Gives the same answer as asking whether enabledIdentities() is non-empty, but stops at the first
// match.
bool hasEnabledHotKey(const PreferencesStore& store) {
    for (const PresetIdentity& identity : candidates(store))
        if (counts(identity, store)) return true;
    return false;
}

// False when no style counts at all, so without hot keys the LLM is not reported as lacking.
bool llmRequired(const PreferencesStore& store) {
    for (const PresetIdentity& identity : enabledIdentities(store))
        if (identity.runsLLM()) return true;
    return false;
}

bool llmReady(const PreferencesStore& store) {
    // Ready also when nothing needs an LLM: an unconfigured selection then does not hold up the
    // setup.
    return !llmRequired(store) || LLMCatalog::isConfigured(LLMCatalog::currentGlobalSelection());
}

namespace {

// What keeps the selection from running, as the end of "needs setup: …".
QString llmGap(const PreferencesStore& store, const LLMSelection& selection) {
    const auto provider = selection.provider();
    // The first gap found is the one reported. With a key stored but neither model nor base URL,
    // the answer is "no model"; the URL is named only once the model is there.
    if (provider == Provider::Doubao) {
        if (store.doubaoAPIKey().isEmpty()) return QStringLiteral("no API key");
        if (store.doubaoModel().isEmpty()) return QStringLiteral("no model");
        if (!LLMCatalog::doubaoBaseURL(store.doubaoBaseURL()))
            return QStringLiteral("the base URL is not valid");
    }
    if (provider == Provider::OpenAICompat) {
        // The selection may name an endpoint that cannot be resolved from the stored list, so this
        // has to be checked before its fields are read.
        const auto e = selection.resolvedEndpoint(store.openAICompatEndpoints());
        if (!e) return QStringLiteral("no endpoint");
        if (e->apiKey.isEmpty()) return QStringLiteral("no API key");
        if (!LLMCatalog::endpointBaseURL(e->baseURL)) return QStringLiteral("the base URL is not valid");
        if (e->model.isEmpty()) return QStringLiteral("no model");
    }
    // Empty means that no particular gap is known, as for providers not handled above; llmDetail()
    // then stops at "needs setup".
    return {};
}

// States that need the user read "needs setup", while work in progress follows a dot. A fraction
// of 0.426 is shown as 43%.
QString localModelDetail(Provider provider, const LocalModelState& model) {
    const QString name = displayName(provider);
    switch (model.kind) {
        case LocalModelState::Kind::Ready:
            return name;
        case LocalModelState::Kind::NotLoaded:
            return name + QStringLiteral(" needs setup: the model is not loaded");
        case LocalModelState::Kind::Downloading:
            return name +
                   QStringLiteral(" \u00B7 downloading the model (%1%)").arg(qRound(model.fraction * 100));
        case LocalModelState::Kind::Loading:
            return name + QStringLiteral(" \u00B7 loading the model");
        case LocalModelState::Kind::Failed:
            return name + QStringLiteral(" needs setup: ") +
                   (model.reason.isEmpty() ? QStringLiteral("the model failed to load") : model.reason);
    }
    // Reached only by a value that the switch does not list.
    return name;
}

}  // namespace

QString llmDetail(const PreferencesStore& store) {
    // Tests the same conditions in the same order as llmReady(), so the text and the row's state
    // match.
    if (!llmRequired(store)) return QStringLiteral("No enabled hotkey currently requires an LLM.");
    const LLMSelection selection = LLMCatalog::currentGlobalSelection();
    const QString name = LLMCatalog::displayName(selection);
    if (LLMCatalog::isConfigured(selection)) return name;
    const QString gap = llmGap(store, selection);
    return name + QStringLiteral(" needs setup") + (gap.isEmpty() ? QString() : QStringLiteral(": ") + gap);
}

QString microphoneDetail(bool ready) {
    // No per-application grant here: an audio server without an input is what blocks recording.
    return ready ? QStringLiteral("Allowed.") : QStringLiteral("Blocked by the system sound settings.");
}

QString accessibilityDetail(bool trusted) {
    return trusted ? QStringLiteral("Allowed.")
                   : QStringLiteral("Required so Talvaron can paste the final text into the active app.");
}

QList<Row> readinessRows(const PreferencesStore& store, Provider asrProvider, const ProbeAnswers& answers,
                         const std::optional<LocalModelState>& localModel) {
    const bool microphone = answers.microphone;
    const bool trusted = answers.trusted;
    // Each required setting is looked up where it is kept: secrets among the credentials, the rest
    // among the plain settings.
    bool asr = isASRConfigured(asrProvider, [&store](const RequiredSetting& setting) {
        return setting.isCredential ? store.credential(setting.key) : store.string(setting.key);
    });
    QString asrDetail =
        asr ? displayName(asrProvider) : displayName(asrProvider) + QStringLiteral(" needs setup");
    // A configured on-device service still needs its model: a failed download leaves the hot key
    // doing nothing.
    if (asr && asrProvider == Provider::LocalWhisper && localModel) {
        // Overrides the configured state, so a model still downloading turns the row to not ready.
        // When no model state is passed in, the configured state stands.
        asr = localModel->kind == LocalModelState::Kind::Ready;
        asrDetail = localModelDetail(asrProvider, *localModel);
    }
    const bool hotKeys = hasEnabledHotKey(store);
    // Each row's text and its ready flag come from the same condition. Only the two system rows
    // carry an action.
    return {
        {QStringLiteral("microphone"), QStringLiteral("Microphone"), microphoneDetail(microphone), microphone,
         Row::Action::MicrophoneSettings},
        {QStringLiteral("accessibility"), QStringLiteral("Accessibility"), accessibilityDetail(trusted),
         trusted, Row::Action::AccessibilitySettings},
        {QStringLiteral("asr"), QStringLiteral("ASR"), asrDetail, asr, Row::Action::None},
        {QStringLiteral("llm"), QStringLiteral("LLM"), llmDetail(store), llmReady(store), Row::Action::None},
        {QStringLiteral("hotkeys"), QStringLiteral("Hotkeys"),
         hotKeys ? QStringLiteral("At least one style can be invoked.")
                 : QStringLiteral("No enabled style has a hotkey."),
         hotKeys, Row::Action::None},
    };
}

}  // namespace SetupChecks
}  // namespace tv
