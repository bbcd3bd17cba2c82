/*
 * Turns a settings section into its widget. makeSettingsPane() builds General, Language, Recording
 * and Advanced here from cards, creates the About pane directly and hands the other sections it
 * knows to their factories. Controls read and write the view model through bindings, while
 * separate connections to its change signals drive what depends on a value, such as captions,
 * enabled states and the device list. The lambdas hold the view model by reference, so it must
 * outlive the panes. dialogsOf() gives the dialogs of the services passed in, or one shared set as
 * a fallback.
 */
#include "settings/panes/SettingsPanes.h"

#include "settings/PreferencesViewModel.h"
#include "settings/controls/ChipFlowLayout.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/SettingsDialogs.h"
#include "settings/panes/AboutPane.h"
#include "settings/panes/PaneFactories.h"
#include "settings/panes/PaneControls.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>

namespace tv {

namespace {

// propertyBinding over the view model, spelled once per property.
#define TV_VM_BINDING(Type, name, Name)                                                                  \
    propertyBinding<Type>(&vm, &PreferencesViewModel::name, &PreferencesViewModel::set##Name, \
                          &PreferencesViewModel::name##Changed)

PaneBody* paneBody(PreferencesSection section) {
    auto* body = new PaneBody(title(section), subtitle(section));
    body->setObjectName(QStringLiteral("pane.") + rawValue(section));
    return body;
}

// --- General

QString microphoneLabel(const AudioInputInfo& device) {
    // The suffix is for display only; the pop-up's value is device.id, so changing the wording
    // does not touch saved choices.
    return device.isBuiltIn ? device.name + QStringLiteral(" (Recommended)") : device.name;
}

QWidget* generalPane(PreferencesViewModel& vm, const PaneServices& services) {
    PaneBody* body = paneBody(PreferencesSection::General);

    auto* system = new Card(QStringLiteral("System"));
    // Kept in a variable because two widgets share it: the toggle writes through the binding and
    // the caption below reads the error such a write leaves.
    const Binding<bool> launch = vm.launchAtLoginBinding();
    system->addWidget(new BoundToggle(QStringLiteral("launchAtLogin"), QStringLiteral("Launch at login"), launch));
    auto* refusal = new ErrorCaption(QStringLiteral("launchAtLogin"), launch.writeError);
    system->addWidget(refusal);
    // Re-read from the service whenever it is drawn, so that it shows what a registration really produced.
    const LoginItemService* loginItems = services.loginItems ? services.loginItems : &LaunchAtLogin::defaultService();
    // The caption keeps a bare pointer to the service, so the service has to live as long as the
    // pane.
    auto* status = new LiveCaption(
        [loginItems] { return QStringLiteral("Status: ") + LaunchAtLogin::statusDescription(*loginItems); });
    status->setObjectName(QStringLiteral("launchAtLoginStatus"));
    system->addWidget(status);
    // update() asks for a repaint, and the caption calls its function again when drawn, so no
    // status text is passed along here.
    QObject::connect(&vm, &PreferencesViewModel::launchAtLoginChanged, status, [status] { status->update(); });
    // The error has a signal of its own, so the caption does not depend on the switch's value
    // changing as well.
    QObject::connect(&vm, &PreferencesViewModel::launchAtLoginErrorChanged, refusal, &ErrorCaption::refresh);
    body->addWidget(system);

    // The stored choice is a device id or none; the pop-up's "System Default" is the empty id.
    Binding<QString> selection;
    // Written by hand because the property is optional while the pop-up's values are plain
    // strings. Choosing "System Default" sends "", which is stored as std::nullopt, and reading
    // turns std::nullopt back into "", matching the first entry. Storing "" itself would name a
    // device with an empty id.
    selection.get = [&vm] { return vm.selectedMicrophoneUID().value_or(QString()); };
    selection.set = [&vm](const QString& uid) {
        vm.setSelectedMicrophoneUID(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
    };
    selection.observe = [&vm](QObject* context, std::function<void()> changed) {
        return QObject::connect(&vm, &PreferencesViewModel::selectedMicrophoneUIDChanged, context, std::move(changed));
    };
    auto* input = new NativePopUpButton<QString>(QStringLiteral("selectedMicrophoneUID"), QStringLiteral("Input"),
                                                 selection);
    // A stored device that is not plugged in matches no entry: the pop-up shows none rather than
    // "System Default", which is not what recordings will ask for once the device is back.
    const auto showUnmatched = [input, selection] {
        // With "usb" stored and no devices listed, the only entry is "", nothing matches and the
        // index becomes -1. With nothing stored, the empty id matches the first entry and the
        // function returns early.
        const QString current = selection.value();
        for (const auto& item : input->items())
            if (item.value == current) return;
        // Blocked until the end of the scope, so that clearing the display is not announced as a
        // choice, which could overwrite the stored id.
        const QSignalBlocker block(input);
        input->setCurrentIndex(-1);
    };
    const auto listDevices = [&vm, input, showUnmatched] {
        // The list is rebuilt from the start, with the empty id first. setItems() has to come
        // before showUnmatched(), which searches the new entries.
        QList<NativePopUpButton<QString>::Item> items{{QString(), QStringLiteral("System Default")}};
        for (const AudioInputInfo& device : vm.availableMicrophones()) items.append({device.id, microphoneLabel(device)});
        input->setItems(items);
        showUnmatched();
    };
    // The signals only report later changes, so the first fill is made by hand.
    listDevices();
    QObject::connect(&vm, &PreferencesViewModel::availableMicrophonesChanged, input, listDevices);
    QObject::connect(&vm, &PreferencesViewModel::selectedMicrophoneUIDChanged, input, showUnmatched);

    auto* rescan = new QToolButton;
    rescan->setObjectName(QStringLiteral("rescanMicrophones"));
    rescan->setAutoRaise(true);
    rescan->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"), rescan->style()->standardIcon(QStyle::SP_BrowserReload)));
    rescan->setToolTip(QStringLiteral("Rescan audio input devices"));
    rescan->setAccessibleName(rescan->toolTip());
    rescan->setFocusPolicy(Qt::StrongFocus);
    // The click only asks for a scan; the pop-up is refilled through availableMicrophonesChanged.
    QObject::connect(rescan, &QToolButton::clicked, &vm, [&vm] { vm.refreshMicrophones(); });

    auto* microphone = new Card(QStringLiteral("Microphone"));
    auto* label = new QLabel(QStringLiteral("Input"));
    label->setBuddy(input);
    microphone->addWidget(paneRow({label, input, rescan}, 8));
    microphone->addWidget(new Caption(QStringLiteral(
        "The computer's built-in microphone usually gives the best ASR accuracy because Talvaron and Whisper "
        "are tuned against the sound server's default capture chain. External USB headsets can work well too, "
        "but wireless mics and meeting-software aggregates (Teams, Zoom virtual devices) tend to add noise. If "
        "transcription quality drops, try System Default first.")));
    body->addWidget(microphone);
    return body;
}

// --- Language and Recording

QWidget* languagePane(PreferencesViewModel& vm) {
    PaneBody* body = paneBody(PreferencesSection::Language);

    auto* detection = new Card(QStringLiteral("Detection"));
    // TV_VM_BINDING needs a variable called vm in scope and the property name in two spellings:
    // here autoDetectLanguage gives the getter and the signal autoDetectLanguageChanged, and
    // AutoDetectLanguage gives setAutoDetectLanguage.
    detection->addWidget(new BoundToggle(QStringLiteral("autoDetectLanguage"), QStringLiteral("Auto-detect language"),
                                         TV_VM_BINDING(bool, autoDetectLanguage, AutoDetectLanguage)));
    auto* preferred = new LabeledTextField(QStringLiteral("preferredLanguage"), QStringLiteral("Preferred language code"),
                                           QStringLiteral("e.g. en, zh, fil"),
                                           TV_VM_BINDING(QString, preferredLanguage, PreferredLanguage), 140);
    // Auto-detect passes no code to the recognizer; the stored code waits, unchanged, in the field.
    const auto follow = [&vm, preferred] { preferred->setEnabled(!vm.autoDetectLanguage()); };
    follow();
    // With the field as context, Qt ends the connection when the field is destroyed, so the lambda
    // never uses a dangling pointer.
    QObject::connect(&vm, &PreferencesViewModel::autoDetectLanguageChanged, preferred, follow);
    detection->addWidget(preferred);
    detection->addWidget(new Caption(
        QStringLiteral("Leave blank to let Whisper decide. Use ISO 639-1 codes (en, zh, fil, es, ja...).")));
    body->addWidget(detection);

    auto* translation = new Card(QStringLiteral("Translation target"));
    // The prompt editor's note on {{target_language}} refers to this setting: a code is entered
    // here, a language name goes into the prompt.
    translation->addWidget(new LabeledTextField(
        QStringLiteral("translationTargetLanguage"), QStringLiteral("Target language"),
        QStringLiteral("e.g. en, zh, ja, es"),
        TV_VM_BINDING(QString, translationTargetLanguage, TranslationTargetLanguage), 140));
    translation->addWidget(new Caption(QStringLiteral(
        "Used by the Minimal-Translate and Shape-Translate styles. ISO 639-1 code; zh-tw for Traditional Chinese.")));
    body->addWidget(translation);

    auto* formatting = new Card(QStringLiteral("Formatting"));
    formatting->addWidget(new BoundToggle(QStringLiteral("autoSpaceCJKLatin"),
                                          QStringLiteral("Auto-space between CJK and Latin / digit characters"),
                                          TV_VM_BINDING(bool, autoSpaceCJKLatin, AutoSpaceCJKLatin)));
    formatting->addWidget(new Caption(QString::fromUtf8(
        "LLM polish inserts a single ASCII space at every CJK \u2194 Latin/digit boundary "
        "(\"\u4f7f\u7528 Python \u5199\u811a\u672c\" rather than \"\u4f7f\u7528Python\u5199\u811a\u672c\"). "
        "Long utterances usually get this for free; short ones often skip it without an explicit instruction. "
        "Default on. Applies to all LLM-driven styles; the Playground has a per-lane override for A/B testing.")));
    body->addWidget(formatting);
    return body;
}

// No control here depends on another, so the bindings alone are enough and no extra connections
// are made.
QWidget* recordingPane(PreferencesViewModel& vm) {
    PaneBody* body = paneBody(PreferencesSection::Recording);

    auto* capture = new Card(QStringLiteral("Capture"));
    // The range runs from 30 to 900 in steps of 30, which gives 30 settings. The label is built
    // from the value, so 90 reads "Max recording length: 90 seconds".
    capture->addWidget(new BoundStepper(QStringLiteral("maxRecordingSeconds"), QStringLiteral("Max recording length"), 30,
                                        900, 30,
                                        [](int seconds) {
                                            return QStringLiteral("Max recording length: %1 seconds").arg(seconds);
                                        },
                                        TV_VM_BINDING(int, maxRecordingSeconds, MaxRecordingSeconds)));
    capture->addWidget(new BoundToggle(QStringLiteral("playSoundOnStart"), QStringLiteral("Play sound when recording starts"),
                                       TV_VM_BINDING(bool, playSoundOnStart, PlaySoundOnStart)));
    capture->addWidget(new BoundToggle(QStringLiteral("playSoundOnStop"), QStringLiteral("Play sound when recording stops"),
                                       TV_VM_BINDING(bool, playSoundOnStop, PlaySoundOnStop)));
    body->addWidget(capture);

    auto* streaming = new Card(QStringLiteral("Streaming (experimental)"));
    streaming->addWidget(new BoundToggle(QStringLiteral("streamingEnabled"), QStringLiteral("Streaming transcription"),
                                         TV_VM_BINDING(bool, streamingEnabled, StreamingEnabled)));
    streaming->addWidget(new Caption(QStringLiteral(
        "Runs Whisper in 30-second windows during recording so first words appear sooner. Final accuracy is "
        "similar; latency is much lower for long dictations.")));
    body->addWidget(streaming);
    return body;
}

// --- Advanced

// The owner's callback as set at the time of the click.
std::function<void()> callback(PreferencesViewModel& vm, std::function<void()> PreferencesViewModel::*member) {
    // Captures which member to look up, not the function it holds now, so the owner may set or
    // replace the callback after the pane is built. An unset one makes the click do nothing;
    // calling an empty std::function would throw.
    return [&vm, member] {
        if (vm.*member) (vm.*member)();
    };
}

// The buttons do no work themselves: each runs a callback that the view model's owner supplies.
// Only the clearing reports back here, through clearAllResult().
QWidget* advancedPane(PreferencesViewModel& vm) {
    PaneBody* body = paneBody(PreferencesSection::Advanced);

    auto* files = new Card(QStringLiteral("Files"));
    // Four buttons do not fit one line of a narrow window: they wrap as words do.
    auto* buttons = new QWidget;
    auto* flow = new ChipFlowLayout(buttons, 8, 8);
    flow->addWidget(actionButton(QStringLiteral("openArchive"), QStringLiteral("Open Audio Archive"),
                                 callback(vm, &PreferencesViewModel::onArchiveOpen)));
    flow->addWidget(actionButton(QStringLiteral("editVocabulary"), QStringLiteral("Edit Vocabulary"),
                                 callback(vm, &PreferencesViewModel::onVocabularyOpen)));
    flow->addWidget(actionButton(QStringLiteral("editSmartCorrections"), QStringLiteral("Edit Smart Corrections"),
                                 callback(vm, &PreferencesViewModel::onSmartCorrectionsOpen)));
    flow->addWidget(actionButton(QStringLiteral("editWordReplacements"), QStringLiteral("Edit Word Replacements"),
                                 callback(vm, &PreferencesViewModel::onWordReplacementsOpen)));
    files->addWidget(buttons);
    files->addWidget(new Caption(QStringLiteral(
        "Vocabulary biases Whisper. Smart Corrections guide the LLM with context. Word Replacements rewrite text "
        "literally. All three live as text files under ~/.local/share/Talvaron/.")));
    body->addWidget(files);

    auto* setup = new Card(QStringLiteral("Setup"));
    setup->addWidget(actionButton(QStringLiteral("runSetupAgain"), QString::fromUtf8("Run Setup Again\u2026"),
                                  callback(vm, &PreferencesViewModel::onOnboardingOpen)),
                     Qt::AlignLeft);
    setup->addWidget(new Caption(
        QStringLiteral("Re-runs the onboarding flow (microphone + Accessibility prompts, model picker).")));
    body->addWidget(setup);

    auto* privacy = new Card(QStringLiteral("Privacy"));
    // The click goes straight to onClearAllData without a question, so the confirmation the
    // caption announces belongs to that callback.
    QPushButton* clear = actionButton(QStringLiteral("clearAllData"), QString::fromUtf8("Clear All Data\u2026"),
                                      callback(vm, &PreferencesViewModel::onClearAllData));
    // The destructive role: drawn in the error colour.
    QPalette destructive = clear->palette();
    destructive.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    clear->setPalette(destructive);
    privacy->addWidget(clear, Qt::AlignLeft);
    privacy->addWidget(new Caption(QStringLiteral(
        "Clear all locally-stored data: audio archive, transcripts metadata, search index, history, vocabulary, "
        "word replacements, and shadow-learning records. Downloaded models are kept "
        "(~/.local/share/Talvaron/models and ~/.cache/huggingface/hub). Asks for confirmation.")));
    auto* result = new Caption(QString());
    result->setObjectName(QStringLiteral("clearAllResult"));
    // No result hides the caption and empties it, so an older message cannot show again. A result
    // that is an empty string still counts as one and leaves the caption visible.
    const auto showResult = [&vm, result] {
        result->setText(vm.clearAllResult().value_or(QString()));
        result->setVisible(vm.clearAllResult().has_value());
    };
    // Run once on opening, so a result that already exists is shown without waiting for a change.
    showResult();
    QObject::connect(&vm, &PreferencesViewModel::clearAllResultChanged, result, showResult);
    privacy->addWidget(result);
    body->addWidget(privacy);
    return body;
}

#undef TV_VM_BINDING

}  // namespace

// Dialogs given in the services come first and are not owned here; the reference is valid only as
// long as they are.
SettingsDialogs& dialogsOf(const PaneServices& services) {
    if (services.dialogs) return *services.dialogs;
    // Created at the first call that needs it and kept until the program ends, so every later
    // fallback gets the same object. A caller that passes its own dialogs never causes it to be
    // built.
    static const std::unique_ptr<SettingsDialogs> widgetDialogs = createWidgetDialogs();
    return *widgetDialogs;
}

// No parent is passed to the panes, so the caller must place the result in a layout or otherwise
// take ownership.
QWidget* makeSettingsPane(PreferencesSection section, PreferencesViewModel& model, const PaneServices& services) {
    switch (section) {
        // Of the four panes built here General alone takes the services, since it needs the login
        // item service.
        case PreferencesSection::General: return generalPane(model, services);
        case PreferencesSection::Language: return languagePane(model);
        case PreferencesSection::Recording: return recordingPane(model);
        case PreferencesSection::Advanced: return advancedPane(model);
        case PreferencesSection::About: return new AboutPane(services);
        case PreferencesSection::SetupCheck: return makeSetupCheckPane(model, services);
        case PreferencesSection::AsrService: return makeASRServicePane(model, services);
        case PreferencesSection::LlmService: return makeLLMServicePane(model, services);
        case PreferencesSection::Presets: return makePresetsPane(model, services);
        case PreferencesSection::Playground: return makePlaygroundPane(model, services);
        case PreferencesSection::SmartRouting: return makeSmartRoutingPane(model, services);
        case PreferencesSection::Snippets: return makeSnippetsPane(model, services);
        case PreferencesSection::Dictionary: return makeDictionaryPane(model, services);
        case PreferencesSection::History: return makeHistoryPane(model, services);
        case PreferencesSection::Stats: return makeStatsPane(model, services);
        case PreferencesSection::Storage: return makeStoragePane(model, services);
        case PreferencesSection::DataPrivacy: return makeDataPrivacyPane(model, services);
        // A section without a case yields null, which the caller has to test for. Because of this
        // default the compiler's usual switch warning does not point out a section that was added
        // to the enum but not here.
        default: return nullptr;
    }
}

}  // namespace tv
