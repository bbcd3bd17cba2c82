#pragma once

#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tv {

class Accessibility;
class AudioCapture;

// What the Setup Check pane asks of the system. Each answer is read afresh when asked, on a
// worker thread (the pane never waits for it), and comes back within a short bound.
class SetupProbes {
public:
    virtual ~SetupProbes() = default;
    // The audio server answers and lists at least one input.
    virtual bool microphoneReady() = 0;
    // Synthetic input (XTEST) and the accessibility bus, the insertion layer's trust.
    virtual bool accessibilityTrusted() = 0;
};

// The selected on-device Whisper model as the transcriber holds it.
struct LocalModelState {
    enum class Kind { Ready, NotLoaded, Downloading, Loading, Failed };
    Kind kind = Kind::Ready;
    double fraction = 0.0;  // downloading
    QString reason;         // failed: the transcriber's own sentence
};

// The probes' answers, as the rows use them.
struct ProbeAnswers {
    bool microphone = false;
    bool trusted = false;
};

// The session's audio server through `capture` (its own connection, no round trip) and the
// accessibility's own thread-safe probe. Null members answer "not ready".
class SystemSetupProbes final : public SetupProbes {
public:
    SystemSetupProbes(std::shared_ptr<AudioCapture> capture, Accessibility* accessibility);
    bool microphoneReady() override;
    bool accessibilityTrusted() override;

private:
    std::shared_ptr<AudioCapture> capture_;
    Accessibility* accessibility_;
};

// The checks behind the pane's rows, read from the settings store each time. The LLM checks go
// through LLMCatalog, which reads the shared store.
namespace SetupChecks {

// The six built-in styles in declaration order, then the stored custom styles, keeping those
// that are enabled ("_enabled" absent or true) and whose hot key (stored, else the style's
// default) is not the disabled one.
QList<PresetIdentity> enabledIdentities(const PreferencesStore& store);
bool hasEnabledHotKey(const PreferencesStore& store);
// Some enabled style runs an LLM (any but built-in Verbatim).
bool llmRequired(const PreferencesStore& store);
bool llmReady(const PreferencesStore& store);
// "<name> needs setup: <what is missing>" when the selection cannot run.
QString llmDetail(const PreferencesStore& store);
QString microphoneDetail(bool ready);
QString accessibilityDetail(bool trusted);

// One line of the "Ready to Dictate" card.
struct Row {
    enum class Action { None, MicrophoneSettings, AccessibilitySettings };
    QString key;  // "microphone", "accessibility", "asr", "llm", "hotkeys"
    QString title;
    QString detail;
    bool ready = false;
    // Offered only while the row is not ready.
    Action action = Action::None;
};

// The five rows in order: Microphone, Accessibility, ASR (`asrProvider`), LLM, Hotkeys. With
// on-device Whisper the ASR row is ready only when `localModel` (when known) is.
QList<Row> readinessRows(const PreferencesStore& store, Provider asrProvider, const ProbeAnswers& answers,
                         const std::optional<LocalModelState>& localModel = std::nullopt);

}  // namespace SetupChecks

}  // namespace tv
