#include "shell/OnboardingWindowModel.h"
#include "base/QueuedCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace tv {

OnboardingViewModel::OnboardingViewModel(OnboardingServices services, PreferencesStore& store,
                                         LoginItemService& loginItems, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      store_(store),
      loginItems_(loginItems),
      model_(store.modelChoice()),
      llm_(store.localLLMChoice()),
      // The login item's own state, not the stored setting.
      launchAtLogin_(LaunchAtLogin::isApplied(loginItems)) {
    refresh();
}

void OnboardingViewModel::setModelChoice(ModelChoice choice) {
    if (choice == model_) return;
    model_ = choice;
    store_.setModelChoice(choice);
    emit changed();
    if (onModelChange) onModelChange(choice);
}

void OnboardingViewModel::setLocalLLMChoice(LocalLLMChoice choice) {
    if (choice == llm_) return;
    llm_ = choice;
    store_.setLocalLLMChoice(choice);
    emit changed();
}

void OnboardingViewModel::setLaunchAtLogin(bool on) {
    if (on == launchAtLogin_) return;
    launchAtLogin_ = on;
    // A refused change must not leave the toggle showing a state the system does not have.
    if (!LaunchAtLogin::setEnabled(on, loginItems_, store_)) launchAtLogin_ = LaunchAtLogin::isApplied(loginItems_);
    emit changed();
}

void OnboardingViewModel::refresh() {
    microphone_ = services_.microphoneStatus ? services_.microphoneStatus() : PermissionStatus::Unknown;
    if (services_.accessibilityTrusted)
        askAccessibility();
    else
        accessibility_ = PermissionStatus::Denied;
    emit changed();
}

// The bus may take seconds to answer: asked on a worker, one question at a time, and a refresh
// meanwhile asks again once the answer is in. The window shows and "Recheck" returns at once.
void OnboardingViewModel::askAccessibility() {
    if (askingAccessibility_) {
        askAccessibilityAgain_ = true;
        return;
    }
    askingAccessibility_ = true;
    QPointer<OnboardingViewModel> self(this);
    runOnPool([self, trusted = services_.accessibilityTrusted] {
        const bool granted = trusted();
        queueCall(QCoreApplication::instance(), [self, granted] {
            if (!self) return;
            self->askingAccessibility_ = false;
            self->accessibility_ = granted ? PermissionStatus::Granted : PermissionStatus::Denied;
            emit self->changed();
            if (std::exchange(self->askAccessibilityAgain_, false)) self->askAccessibility();
        });
    });
}

void OnboardingViewModel::requestMicrophone() {
    if (!services_.requestMicrophone) return;
    QPointer<OnboardingViewModel> self(this);
    services_.requestMicrophone([self] {
        queueCall(
            QCoreApplication::instance(),
            [self] {
                if (self) self->refresh();
            });
    });
}

void OnboardingViewModel::openMicrophoneSettings() {
    if (services_.openMicrophoneSettings) services_.openMicrophoneSettings();
}

void OnboardingViewModel::openAccessibilitySettings() {
    if (services_.openAccessibilitySettings) services_.openAccessibilitySettings();
}

void OnboardingViewModel::finish() {
    store_.setOnboardingCompleted(true);
    if (onFinish) onFinish();
}

QList<OnboardingViewModel::HotKeyRow> OnboardingViewModel::hotKeyRows() const {
    const QList<CustomPreset> custom = store_.customPresets();
    QList<PresetIdentity> styles = PresetIdentity::allBuiltIn();
    for (const CustomPreset& p : custom) styles.append(PresetIdentity::custom(p.id));
    QList<HotKeyRow> rows;
    for (const PresetIdentity& style : styles) {
        const HotKeyBinding binding = hotKey(style, store_);
        if (!binding.isDisabled()) rows.append({style, style.displayName(custom), binding});
    }
    return rows;
}

}  // namespace tv
