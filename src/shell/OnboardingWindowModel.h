#pragma once

#include "config/Choices.h"
#include "config/LocalLLMChoice.h"
#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"
#include "shell/HotKeyBinding.h"
#include "shell/LaunchAtLogin.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace tv {

enum class PermissionStatus { Unknown, Granted, Denied };

// What onboarding asks of the desktop. The application fills it with the real services
// (onboardingSystemServices() holds the microphone ones); tests script it. Every member may be
// left empty: an empty status reads `unknown` (microphone) or untrusted (accessibility), an
// empty action does nothing.
struct OnboardingServices {
    // `granted` while the audio server lists an input, `denied` when it lists none, `unknown`
    // while it does not answer.
    std::function<PermissionStatus()> microphoneStatus;
    // Opens the default input once (what a sandbox's permission prompt waits on) and calls
    // `answered` afterwards, from any thread; returns at once.
    std::function<void(std::function<void()> answered)> requestMicrophone;
    std::function<void()> openMicrophoneSettings;
    // The insertion layer's trust: synthetic input and the accessibility bus. Asked on a pool
    // thread: a bus that does not answer makes it wait (within its own bound).
    std::function<bool()> accessibilityTrusted;
    std::function<void()> openAccessibilitySettings;
};

class AudioCapture;

// The microphone members on the audio server (PulseAudio or PipeWire-Pulse): the status from the
// connection `capture` keeps (null: the process-wide capture), the request opening its default
// input on a worker thread. Neither waits on the calling thread.
OnboardingServices onboardingSystemServices(std::shared_ptr<AudioCapture> capture = {});

// The first-run page's state. Every choice is written the moment it is made; only finish()
// records that onboarding was completed. Permission states change only through refresh(): the
// microphone's at once, accessibility's when the worker's answer arrives.
// GUI thread.
class OnboardingViewModel : public QObject {
    Q_OBJECT
public:
    explicit OnboardingViewModel(OnboardingServices services, PreferencesStore& store = PreferencesStore::shared(),
                                 LoginItemService& loginItems = LaunchAtLogin::defaultService(),
                                 QObject* parent = nullptr);

    PermissionStatus microphoneStatus() const { return microphone_; }
    PermissionStatus accessibilityStatus() const { return accessibility_; }
    ModelChoice modelChoice() const { return model_; }
    LocalLLMChoice localLLMChoice() const { return llm_; }
    bool launchAtLogin() const { return launchAtLogin_; }

    // Each writes its setting when the value changes: the model through "modelName" and then
    // onModelChange; the LLM through "localLLMChoice"; launch at login through the login item,
    // and when that is refused the value goes back to what the system has applied.
    void setModelChoice(ModelChoice choice);
    void setLocalLLMChoice(LocalLLMChoice choice);
    void setLaunchAtLogin(bool on);

    void refresh();
    void requestMicrophone();
    void openMicrophoneSettings();
    void openAccessibilitySettings();
    // Sets "onboardingCompleted", then calls onFinish.
    void finish();

    std::function<void()> onFinish;
    std::function<void(ModelChoice)> onModelChange;

    // The styles with a bound hot key, built-in ones first, then the custom styles in stored
    // order; whether a style is enabled does not matter.
    struct HotKeyRow {
        PresetIdentity style;
        QString styleName;
        HotKeyBinding binding;
    };
    QList<HotKeyRow> hotKeyRows() const;

signals:
    void changed();

private:
    void askAccessibility();

    OnboardingServices services_;
    PreferencesStore& store_;
    LoginItemService& loginItems_;
    PermissionStatus microphone_ = PermissionStatus::Unknown;
    PermissionStatus accessibility_ = PermissionStatus::Unknown;
    bool askingAccessibility_ = false;
    bool askAccessibilityAgain_ = false;
    ModelChoice model_;
    LocalLLMChoice llm_;
    bool launchAtLogin_ = false;
};

}  // namespace tv
