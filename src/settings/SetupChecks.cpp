#include "settings/SetupChecks.h"

#include "config/LLMCatalog.h"
#include "platform/Accessibility.h"
#include "platform/audio/AudioCapture.h"
#include "shell/HotKeyBinding.h"

namespace tv {

SystemSetupProbes::SystemSetupProbes(std::shared_ptr<AudioCapture> capture, Accessibility* accessibility)
    : capture_(std::move(capture)), accessibility_(accessibility) {}

bool SystemSetupProbes::microphoneReady() {
    if (!capture_) return false;
    const std::optional<int> inputs = capture_->serverInputCount();
    return inputs && *inputs > 0;
}

// Off the GUI thread: the object's own connection belongs to the thread that reads focus.
bool SystemSetupProbes::accessibilityTrusted() { return accessibility_ && accessibility_->probeTrust(2000); }

namespace SetupChecks {
namespace {

bool counts(const PresetIdentity& identity, const PreferencesStore& store) {
    return store.isPresetEnabled(identity) && !hotKey(identity, store).isDisabled();
}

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

bool hasEnabledHotKey(const PreferencesStore& store) {
    for (const PresetIdentity& identity : candidates(store))
        if (counts(identity, store)) return true;
    return false;
}

bool llmRequired(const PreferencesStore& store) {
    for (const PresetIdentity& identity : enabledIdentities(store))
        if (identity.runsLLM()) return true;
    return false;
}

bool llmReady(const PreferencesStore& store) {
    return !llmRequired(store) || LLMCatalog::isConfigured(LLMCatalog::currentGlobalSelection());
}

QString llmDetail(const PreferencesStore& store) {
    if (!llmRequired(store)) return QStringLiteral("No enabled hotkey currently requires an LLM.");
    const LLMSelection selection = LLMCatalog::currentGlobalSelection();
    const QString name = LLMCatalog::displayName(selection);
    return LLMCatalog::isConfigured(selection) ? name : name + QStringLiteral(" needs setup");
}

QString microphoneDetail(bool ready) {
    // No per-application grant here: an audio server without an input is what blocks recording.
    return ready ? QStringLiteral("Allowed.") : QStringLiteral("Blocked by the system sound settings.");
}

QString accessibilityDetail(bool trusted) {
    return trusted ? QStringLiteral("Allowed.")
                   : QStringLiteral("Required so Talvaron can paste the final text into the active app.");
}

QList<Row> readinessRows(const PreferencesStore& store, Provider asrProvider, const ProbeAnswers& answers) {
    const bool microphone = answers.microphone;
    const bool trusted = answers.trusted;
    const bool asr = isASRConfigured(asrProvider, [&store](const RequiredSetting& setting) {
        return setting.isCredential ? store.credential(setting.key) : store.string(setting.key);
    });
    const bool hotKeys = hasEnabledHotKey(store);
    return {
        {QStringLiteral("microphone"), QStringLiteral("Microphone"), microphoneDetail(microphone), microphone,
         Row::Action::MicrophoneSettings},
        {QStringLiteral("accessibility"), QStringLiteral("Accessibility"), accessibilityDetail(trusted), trusted,
         Row::Action::AccessibilitySettings},
        {QStringLiteral("asr"), QStringLiteral("ASR"),
         asr ? displayName(asrProvider) : displayName(asrProvider) + QStringLiteral(" needs setup"), asr,
         Row::Action::None},
        {QStringLiteral("llm"), QStringLiteral("LLM"), llmDetail(store), llmReady(store), Row::Action::None},
        {QStringLiteral("hotkeys"), QStringLiteral("Hotkeys"),
         hotKeys ? QStringLiteral("At least one style can be invoked.") : QStringLiteral("No enabled style has a hotkey."),
         hotKeys, Row::Action::None},
    };
}

}  // namespace SetupChecks
}  // namespace tv
