// The parts of the ASR Service pane that a row shows: its status line, the vocabulary badge and
// each provider's form.
#include "cloud_asr/CloudEndpoints.h"
#include "config/DataLocation.h"
#include "config/EndpointURL.h"
#include "config/SpeechDefaults.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/ConnectionTestRow.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/Style.h"
#include "settings/panes/ASRServicePane.h"
#include "settings/panes/PaneControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tv {

namespace {

// Passed to the text and secure fields alike, so that the inputs of a form line up in one column.
constexpr int kAsrFieldWidth = 280;

// Builds a text field's binding from a property's getter, setter and change signal: (sonioxModel,
// SonioxModel) names sonioxModel, setSonioxModel and sonioxModelChanged. Both spellings are passed
// because the preprocessor cannot capitalise a letter. It needs a variable called vm in scope.
#define TV_ASR_TEXT(name, Name) \
    propertyBinding<QString>(&vm, &PreferencesViewModel::name, &PreferencesViewModel::set##Name, \
                             &PreferencesViewModel::name##Changed)

// The same pattern for the outcome of a connection test. The optional keeps "no result" apart from
// an empty message.
#define TV_ASR_RESULT(name, Name)                                                                         \
    propertyBinding<std::optional<QString>>(&vm, &PreferencesViewModel::name, &PreferencesViewModel::set##Name, \
                                            &PreferencesViewModel::name##Changed)

// Tests for emptiness only. The value is neither trimmed nor checked, so asrSubtitle reports that
// something was entered, not that it works.
bool set(const QString& value) { return !value.isEmpty(); }
// For display only: the stored value stays empty, which is how the forms' "blank = auto" fields
// express automatic choice.
QString orAuto(const QString& value) { return value.isEmpty() ? QStringLiteral("auto") : value; }

// A form: its items stacked 10 apart at the leading edge, in reading (and Tab) order.
class Form : public QWidget {
public:
    Form(PreferencesViewModel& vm, Provider provider) : vm_(vm), provider_(provider) {
        // The provider's raw value keeps the names of different forms apart. The caption below and
        // the widgets of asrDetail start with the same "asr." prefix and raw value.
        setObjectName(QStringLiteral("asr.") + rawValue(provider) + QStringLiteral(".form"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(10);
        // Not aligned: an aligned layout is laid out at its size hint's height, which cut the
        // last line of a caption that wraps.
    }
    // The layout makes the form the parent of what is added, so the form deletes it. That is why
    // callers pass freshly created widgets without a parent and keep no pointer to free.
    void add(QWidget* widget) { layout_->addWidget(widget); }
    void text(const QString& name, const QString& label, const QString& placeholder, Binding<QString> binding) {
        add(new LabeledTextField(name, label, placeholder, std::move(binding), kAsrFieldWidth));
    }
    // Every secret of a form is a credential property of the view model, named as its key.
    void secret(const QString& name, const QString& label, const QString& placeholder) {
        // The name does two jobs: it is given to the field and it selects the credential. It is a
        // plain string, so the compiler does not notice a misspelt one.
        add(new LabeledSecureField(name, label, placeholder, vm_.credentialBinding(name), kAsrFieldWidth));
    }
    // Takes a member function pointer so that each provider only has to name its test method; the
    // callback that calls it on the view model is made here, once for all forms.
    void test(const QString& name, Binding<std::optional<QString>> result, void (PreferencesViewModel::*run)()) {
        // The local reference lets the callback capture the view model itself. Using vm_ inside
        // the lambda would capture the form's this pointer instead. The capture stays valid after
        // this function returns, because it refers to the object behind the reference.
        PreferencesViewModel& vm = vm_;
        add(new ConnectionTestRow(name, std::move(result), [&vm, run] { (vm.*run)(); }));
    }
    void caption(const QString& text) {
        auto* caption = new Caption(text);
        // The name depends on the provider alone, so a form should have one caption; a second
        // would share its object name and lookups by name could not tell them apart.
        caption->setObjectName(QStringLiteral("asr.") + rawValue(provider_) + QStringLiteral(".caption"));
        add(caption);
    }

private:
    // Held by reference, here and in the test callbacks, so the view model must outlive every form
    // built on it.
    PreferencesViewModel& vm_;
    Provider provider_;
    QVBoxLayout* layout_;
};

// Fills the form it is given and hands the same pointer back, so that providerForm can return it
// straight from its switch. There is no credential and no connection test here, since the model
// runs on the user's computer; the model picker is the only control.
QWidget* whisperForm(PreferencesViewModel& vm, Form* form) {
    auto* picker = new NativePopUpButton<ModelChoice>(
        QStringLiteral("modelChoice"), QStringLiteral("Model"),
        propertyBinding<ModelChoice>(&vm, &PreferencesViewModel::modelChoice, &PreferencesViewModel::setModelChoice,
                                     &PreferencesViewModel::modelChoiceChanged));
    QList<NativePopUpButton<ModelChoice>::Item> items;
    // Taken from allCases, so the picker follows that list and its order, and a model added there
    // needs no change here.
    for (ModelChoice m : allCases<ModelChoice>()) items.append({m, displayName(m)});
    picker->setItems(items);
    auto* label = new QLabel(QStringLiteral("Model"));
    // The buddy ties the label to the picker for keyboard shortcuts and assistive technology;
    // standing next to each other in a row does not do that.
    label->setBuddy(picker);
    form->add(paneRow({label, picker}, 8));
    // The folder is read once, while the form is being built, and becomes part of fixed text.
    form->caption(QStringLiteral("Larger models are more accurate but take longer to load and transcribe. Runs "
                                 "entirely on your computer, no network. Downloaded on first use and cached under ") +
                  DataLocation::modelsDownloadBase() + QStringLiteral("."));
    return form;
}

// Builds the controls of one provider. Each field is bound to a view model property, so the form
// keeps no copy of the settings and has no save step. The cloud providers follow one pattern:
// account data and options, then the connection test, then the caption. The order of the calls is
// the order on screen and for Tab, so a new field belongs above the test.
QWidget* providerForm(PreferencesViewModel& vm, Provider provider) {
    auto* form = new Form(vm, provider);
    // A lambda, so the host is looked up only in the cases that print it; the local model and
    // Volcengine never call it.
    const auto console = [provider] { return CloudEndpoints::consoleHost(provider); };
    switch (provider) {
        case Provider::LocalWhisper: return whisperForm(vm, form);
        case Provider::Volcengine:
            form->text(QStringLiteral("volcengineAppID"), QStringLiteral("App ID"), QStringLiteral("1234567890"),
                       TV_ASR_TEXT(volcengineAppID, VolcengineAppID));
            form->secret(QStringLiteral("volcengineAccessToken"), QStringLiteral("Access Key"),
                         QStringLiteral("your access token"));
            // The placeholder and the caption below take the default from the same SpeechDefaults
            // function, so the two cannot disagree when it changes.
            form->text(QStringLiteral("volcengineResourceID"), QStringLiteral("Resource ID"),
                       SpeechDefaults::volcengineResourceID(), TV_ASR_TEXT(volcengineResourceID, VolcengineResourceID));
            // The name, the result property and the run method must belong to the same provider.
            // All providers share these types, so a mix-up compiles and shows one service's result
            // under another's button.
            form->test(QStringLiteral("volcengineASRTestResult"),
                       TV_ASR_RESULT(volcengineASRTestResult, VolcengineASRTestResult),
                       &PreferencesViewModel::runVolcengineASRConnectionTest);
            // The default resource and the speech host are inserted from code; the alternatives
            // named in the text are literals and have to be kept up to date by hand.
            form->caption(QStringLiteral("From the Volcengine console under your ASR resource. Default ") +
                          SpeechDefaults::volcengineResourceID() +
                          QStringLiteral(" = model 2.0 hourly; volc.bigasr.sauc.duration = model 1.0; swap .duration "
                                         "for .concurrent on concurrent-billing plans. Audio sent to ") +
                          CloudEndpoints::speechHost(provider) +
                          QStringLiteral(" for big-model accuracy and second-pass (二遍识别) correction."));
            break;
        case Provider::Dashscope:
            form->secret(QStringLiteral("dashscopeAPIKey"), QStringLiteral("API key"), QStringLiteral("sk-..."));
            form->text(QStringLiteral("dashscopeModel"), QStringLiteral("Model"), SpeechDefaults::dashscopeModel(),
                       TV_ASR_TEXT(dashscopeModel, DashscopeModel));
            // Optional, and asrSubtitle agrees: it looks at the API key alone before it shows the
            // model.
            form->text(QStringLiteral("dashscopeVocabularyID"), QStringLiteral("Vocabulary ID"),
                       QStringLiteral("vocab-xxxxx (optional)"), TV_ASR_TEXT(dashscopeVocabularyID, DashscopeVocabularyID));
            form->test(QStringLiteral("dashscopeASRTestResult"),
                       TV_ASR_RESULT(dashscopeASRTestResult, DashscopeASRTestResult),
                       &PreferencesViewModel::runDashScopeASRConnectionTest);
            form->caption(QStringLiteral("From the Bailian console (") + console() +
                          QStringLiteral(" → 顶部 API-KEY). New accounts get a 90-day free quota. Default model ") +
                          SpeechDefaults::dashscopeModel() +
                          QStringLiteral(" points at Fun-ASR 1.5 — Mandarin + seven Chinese dialect families + 30 "
                                         "languages with strong punctuation / ITN. Vocabulary ID is optional (DashScope "
                                         "only accepts pre-registered vocabularies, not inline hot words)."));
            break;
        case Provider::Deepgram:
            form->secret(QStringLiteral("deepgramAPIKey"), QStringLiteral("API key"),
                         QStringLiteral("your Deepgram token"));
            // The default model is only a placeholder here: the field's text comes from the view
            // model through the binding.
            form->text(QStringLiteral("deepgramModel"), QStringLiteral("Model"), SpeechDefaults::deepgramModel(),
                       TV_ASR_TEXT(deepgramModel, DeepgramModel));
            form->test(QStringLiteral("deepgramASRTestResult"), TV_ASR_RESULT(deepgramASRTestResult, DeepgramASRTestResult),
                       &PreferencesViewModel::runDeepgramASRConnectionTest);
            form->caption(QStringLiteral("Token from ") + console() +
                          QStringLiteral(" (Project Settings → API Keys). Default model ") +
                          SpeechDefaults::deepgramModel() +
                          QStringLiteral(" is the current general-purpose production model with strong English; switch "
                                         "to nova-3 for better multilingual coverage, or nova-2-conversationalai / "
                                         "nova-2-medical / etc. for domain-tuned variants. Vocabulary entries are "
                                         "forwarded as keyword bias terms automatically."));
            break;
        case Provider::Soniox:
            form->secret(QStringLiteral("sonioxAPIKey"), QStringLiteral("API key"), QStringLiteral("your Soniox API key"));
            form->text(QStringLiteral("sonioxModel"), QStringLiteral("Model"), SpeechDefaults::sonioxModel(),
                       TV_ASR_TEXT(sonioxModel, SonioxModel));
            form->test(QStringLiteral("sonioxASRTestResult"), TV_ASR_RESULT(sonioxASRTestResult, SonioxASRTestResult),
                       &PreferencesViewModel::runSonioxASRConnectionTest);
            // As in the other captions, the console host and the default model are inserted, while
            // the rest, the snapshot name included, is fixed text.
            form->caption(QStringLiteral("API key from ") + console() + QStringLiteral(" → API keys. Default model ") +
                          SpeechDefaults::sonioxModel() +
                          QStringLiteral(" is the current streaming production alias; pin to a versioned snapshot "
                                         "(stt-rt-preview-v2 etc.) for reproducibility. Vocabulary entries forward as "
                                         "Soniox \"context\" bias automatically. Auth is sent in the first JSON config "
                                         "frame, not as an HTTP header — make sure the key has streaming permissions."));
            break;
        case Provider::Tencent:
            form->text(QStringLiteral("tencentAppID"), QStringLiteral("AppID"), QStringLiteral("1234567890"),
                       TV_ASR_TEXT(tencentAppID, TencentAppID));
            // The secret id is a credential, but a text field: it is no more secret than a user name.
            form->text(QStringLiteral("tencentSecretID"), QStringLiteral("SecretId"), QStringLiteral("AKID..."),
                       vm.credentialBinding(QStringLiteral("tencentSecretID")));
            form->secret(QStringLiteral("tencentSecretKey"), QStringLiteral("SecretKey"), QStringLiteral("your secret key"));
            // Blank is a valid choice here, not a missing value: asrSubtitle then shows "auto" and
            // does not ask for more.
            form->text(QStringLiteral("tencentEngineModel"), QStringLiteral("Engine model"),
                       QStringLiteral("leave blank to auto-pick"), TV_ASR_TEXT(tencentEngineModel, TencentEngineModel));
            // Not needed for the provider to count as configured; asrSubtitle checks the AppID,
            // SecretId and SecretKey only.
            form->text(QStringLiteral("tencentHotwordID"), QStringLiteral("Hotword ID"), QStringLiteral("(optional)"),
                       TV_ASR_TEXT(tencentHotwordID, TencentHotwordID));
            form->test(QStringLiteral("tencentASRTestResult"), TV_ASR_RESULT(tencentASRTestResult, TencentASRTestResult),
                       &PreferencesViewModel::runTencentASRConnectionTest);
            // What this says about the vocabulary is separate from the badge above the form, whose
            // text comes from vocabularySupport(). When that behaviour changes, both places need
            // the change.
            form->caption(QStringLiteral("AppID + SecretId + SecretKey from ") + console() +
                          QStringLiteral(" → 访问管理 → API密钥管理. Engine model picks the recognition profile — leave "
                                         "blank to auto-pick by language (16k_zh / 16k_en / etc); set explicitly to "
                                         "16k_ca for Cantonese, 16k_zh_dialect for accented Mandarin (川/粤/吴/...), "
                                         "16k_zh-PY for Mandarin-English code-switching. Hotword ID is a server-side "
                                         "word library configured under 语音识别 → 热词管理; Talvaron's local "
                                         "Vocabulary is NOT auto-uploaded."));
            break;
        case Provider::AssemblyAI:
            form->secret(QStringLiteral("assemblyAIAPIKey"), QStringLiteral("API key"),
                         QStringLiteral("your AssemblyAI API key"));
            // A yes/no option, so it goes in through add() directly. Its binding is written out
            // because the two macros are fixed to QString and optional QString.
            form->add(new BoundToggle(QStringLiteral("assemblyAIFormatTurns"),
                                      QStringLiteral("Format turns (punctuation, casing, ITN)"),
                                      propertyBinding<bool>(&vm, &PreferencesViewModel::assemblyAIFormatTurns,
                                                            &PreferencesViewModel::setAssemblyAIFormatTurns,
                                                            &PreferencesViewModel::assemblyAIFormatTurnsChanged)));
            form->test(QStringLiteral("assemblyAIASRTestResult"),
                       TV_ASR_RESULT(assemblyAIASRTestResult, AssemblyAIASRTestResult),
                       &PreferencesViewModel::runAssemblyAIASRConnectionTest);
            form->caption(QStringLiteral("API key from ") + console() +
                          QStringLiteral(" → API Keys. Universal-Streaming v3 auto-detects language; no per-session "
                                         "language hint needed. Format turns delivers each turn first as raw lowercase "
                                         "tokens, then re-emits with punctuation / casing / number formatting — turn "
                                         "off if you want the raw tokens for downstream processing. Talvaron's local "
                                         "Vocabulary isn't forwarded; AssemblyAI's word boost lives only on their "
                                         "async API."));
            break;
        case Provider::Iflytek:
            // The APPID is an ordinary setting bound through the macro, while the APIKey is bound
            // as a credential. asrSubtitle wants both before it shows the language.
            form->text(QStringLiteral("iflytekAppID"), QStringLiteral("APPID"), QStringLiteral("your iFlytek APPID"),
                       TV_ASR_TEXT(iflytekAppID, IflytekAppID));
            form->secret(QStringLiteral("iflytekAPIKey"), QStringLiteral("APIKey"), QStringLiteral("your iFlytek APIKey"));
            // Free text, not a list of choices, so the accepted codes are given in the
            // placeholder. An empty field is shown as "auto" in the row's status line.
            form->text(QStringLiteral("iflytekLang"), QStringLiteral("Language"),
                       QStringLiteral("blank = auto (cn / en / cn_en)"), TV_ASR_TEXT(iflytekLang, IflytekLang));
            form->test(QStringLiteral("iflytekASRTestResult"), TV_ASR_RESULT(iflytekASRTestResult, IflytekASRTestResult),
                       &PreferencesViewModel::runIflytekASRConnectionTest);
            form->caption(QStringLiteral("APPID + APIKey from ") + console() +
                          QStringLiteral(" → 实时语音转写. Language: blank auto-picks (cn for Mandarin, en for English); "
                                         "set explicitly to cn_en for Mandarin-English code-switching. Hot words live "
                                         "in iFlytek's console-side word library — Talvaron's local Vocabulary is NOT "
                                         "auto-uploaded. Note: this uses HMAC-SHA1(MD5(appid+ts), APIKey) URL signing "
                                         "per iFlytek docs."));
            break;
        // The braces are required: this case declares initialised locals, and C++ does not allow
        // the jump to the default label to pass over them in the same scope.
        case Provider::Speechmatics: {
            form->secret(QStringLiteral("speechmaticsAPIKey"), QStringLiteral("API key"),
                         QStringLiteral("your Speechmatics API key"));
            // Asking with an empty address yields the built-in endpoint, so the placeholder shows
            // what a blank field stands for. The result is optional; without one the placeholder
            // ends after "blank = ".
            const std::optional<QUrl> builtIn = CloudEndpoints::speechmaticsFor(QString());
            form->text(QStringLiteral("speechmaticsEndpoint"), QStringLiteral("Endpoint"),
                       QStringLiteral("blank = ") + (builtIn ? builtIn->toString() : QString()),
                       TV_ASR_TEXT(speechmaticsEndpoint, SpeechmaticsEndpoint));
            // What the typed address means, said as it is typed: not a URL, or one that travels in clear.
            auto* note = new Caption(QString());
            note->setObjectName(QStringLiteral("speechmaticsEndpoint.note"));
            // Reads the address from the view model, not from the field, so it also follows a
            // change made elsewhere. The note is hidden while it has nothing to say, because a
            // hidden widget takes neither height nor spacing in the layout.
            const auto showNote = [&vm, note] {
                note->setText(endpointFieldNote(vm.speechmaticsEndpoint(), EndpointKind::WebSocket));
                note->setVisible(!note->text().isEmpty());
            };
            showNote();
            // Passing the note as context ends the connection when the note is deleted. Without
            // it, a later change of the address would call the lambda with a dangling pointer,
            // since the view model outlives the form.
            QObject::connect(&vm, &PreferencesViewModel::speechmaticsEndpointChanged, note, showNote);
            form->add(note);
            form->text(QStringLiteral("speechmaticsLanguage"), QStringLiteral("Language"),
                       QStringLiteral("blank = auto (en / cmn / es / fr / ...)"),
                       TV_ASR_TEXT(speechmaticsLanguage, SpeechmaticsLanguage));
            // The placeholder names the default level; the caption explains the two levels, and
            // asrSubtitle appends the current one to the language.
            form->text(QStringLiteral("speechmaticsOperatingPoint"), QStringLiteral("Operating point"),
                       SpeechDefaults::speechmaticsOperatingPoint(),
                       TV_ASR_TEXT(speechmaticsOperatingPoint, SpeechmaticsOperatingPoint));
            form->test(QStringLiteral("speechmaticsASRTestResult"),
                       TV_ASR_RESULT(speechmaticsASRTestResult, SpeechmaticsASRTestResult),
                       &PreferencesViewModel::runSpeechmaticsASRConnectionTest);
            form->caption(QStringLiteral("API key from ") + console() +
                          QStringLiteral(" → API Keys. Endpoint defaults to eu2 (Europe); other regions are au1 "
                                         "(Australia) and similar — paste a wss URL to override. Language pack is "
                                         "required at session start (no auto-detect on the realtime endpoint); leave "
                                         "blank to auto-pick by your preferred language. Operating point: enhanced = "
                                         "best accuracy (slightly slower), standard = faster / cheaper. Vocabulary "
                                         "entries forward as the realtime API's additional_vocab bias terms."));
            break;
        }
        default: break;  // a polishing-only provider has no form
    }
    return form;
}

#undef TV_ASR_TEXT
#undef TV_ASR_RESULT

}  // namespace

// Walks the supported providers rather than the set, for two reasons: QSet has no order of its
// own, and entries that do not support ASR drop out. With A, B, C supported and {B, X} hidden,
// this gives A, C and hiddenASRProviders gives B.
QList<Provider> visibleASRProviders(const QSet<Provider>& hidden) {
    QList<Provider> out;
    for (Provider p : providersSupportingASR())
        if (!hidden.contains(p)) out.append(p);
    return out;
}

// The counterpart of visibleASRProviders over the same list: each supported provider lands in
// exactly one of the two results, in the same relative order.
QList<Provider> hiddenASRProviders(const QSet<Provider>& hidden) {
    QList<Provider> out;
    for (Provider p : providersSupportingASR())
        if (hidden.contains(p)) out.append(p);
    return out;
}

// The status line of a provider's row. It names what is required while any part of it is empty,
// and otherwise the model, language or state in use. It goes by the fields alone and ignores test
// results. The text is computed at the time of the call, so the caller has to ask again after a
// setting changes.
QString asrSubtitle(const PreferencesViewModel& vm, Provider provider) {
    const QString needsKey = QStringLiteral("Needs API key");
    switch (provider) {
        // Nothing can be missing for the local model, so its short name is shown without a check.
        case Provider::LocalWhisper: return shortName(vm.modelChoice());
        case Provider::Volcengine:
            // One missing value is enough for the message, which names both whichever it is. The
            // resource ID is not checked.
            return set(vm.volcengineAppID()) && set(vm.volcengineAccessToken()) ? QStringLiteral("Configured")
                                                                                 : QStringLiteral("Needs App ID + Access Key");
        case Provider::Dashscope: return set(vm.dashscopeAPIKey()) ? vm.dashscopeModel() : needsKey;
        case Provider::Deepgram: return set(vm.deepgramAPIKey()) ? vm.deepgramModel() : needsKey;
        case Provider::Soniox: return set(vm.sonioxAPIKey()) ? vm.sonioxModel() : needsKey;
        case Provider::Tencent:
            // With all three filled in, an engine of "16k_ca" is shown as it is and a blank one as
            // "auto".
            return set(vm.tencentAppID()) && set(vm.tencentSecretID()) && set(vm.tencentSecretKey())
                       ? orAuto(vm.tencentEngineModel())
                       : QStringLiteral("Needs AppID + SecretId + SecretKey");
        case Provider::AssemblyAI:
            // Fixed text, because this provider's form has no model field to quote.
            return set(vm.assemblyAIAPIKey()) ? QStringLiteral("Universal-Streaming v3") : needsKey;
        case Provider::Iflytek:
            return set(vm.iflytekAppID()) && set(vm.iflytekAPIKey()) ? orAuto(vm.iflytekLang())
                                                                      : QStringLiteral("Needs APPID + APIKey");
        case Provider::Speechmatics:
            // A blank language with the operating point "enhanced" reads "auto · enhanced".
            return set(vm.speechmaticsAPIKey())
                       ? orAuto(vm.speechmaticsLanguage()) + QStringLiteral(" · ") + vm.speechmaticsOperatingPoint()
                       : needsKey;
        // Providers without a form get an empty line, in step with the default case of
        // providerForm.
        default: return {};
    }
}

// Puts a tinted symbol beside a headline and a detail text. Everything is derived from the support
// value during construction and the value is not kept, so a change of support needs a new badge.
VocabularyBadge::VocabularyBadge(const QString& name, const VocabularySupport& support, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The secondary colour is the starting value and remains for Unsupported; the two lines below
    // replace it with orange or green for the kinds that do take a vocabulary.
    QColor tint = secondaryColor(palette());
    if (support.kind == VocabularySupport::Kind::ServerSideLibrary) tint = QColor(0xff, 0x95, 0x00);
    if (support.kind == VocabularySupport::Kind::Inline) tint = QColor(0x28, 0xa7, 0x45);
    auto* icon = new QLabel(this);
    icon->setObjectName(name + QStringLiteral(".icon"));
    // The class name is needed in the call because the local label called icon hides the member
    // function. The size is in logical pixels and the ratio selects the density: at a ratio of 2,
    // the 24-pixel rendering that symbolIcon prepared is used.
    icon->setPixmap(symbolIcon(VocabularyBadge::icon(support), tint, 12).pixmap(QSize(12, 12), devicePixelRatioF()));
    // Keeps the symbol level with the headline when the detail wraps onto several lines; centred,
    // it would move down as the text grows.
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel* head = styledLabel(headline(support), TextStyle::Caption, false, this);
    head->setObjectName(name + QStringLiteral(".headline"));
    // There is no medium-weight caption style, so the label's font is copied and only its weight
    // changed. A new QFont would lose the reduced size that styledLabel has just set.
    QFont medium = head->font();
    medium.setWeight(QFont::Medium);
    head->setFont(medium);
    QLabel* text = styledLabel(detail(support), TextStyle::Caption, true, this);
    text->setObjectName(name + QStringLiteral(".detail"));
    text->setWordWrap(true);
    lines->addWidget(head);
    lines->addWidget(text);
    // The stretch gives the text all the width the symbol leaves over, so the detail wraps as late
    // as possible.
    row->addLayout(lines, 1);
}

// The result goes to symbolIcon, which looks for an SVG of that name among the bundled icons, so a
// new name needs its file. Inline leaves the switch for the return at the end, which keeps every
// path returning a value; with no default label, compilers can warn about a kind that is not
// handled.
QString VocabularyBadge::icon(const VocabularySupport& support) {
    switch (support.kind) {
        case VocabularySupport::Kind::ServerSideLibrary: return QStringLiteral("tray.full");
        case VocabularySupport::Kind::Unsupported: return QStringLiteral("exclamationmark.triangle");
        case VocabularySupport::Kind::Inline: break;
    }
    return QStringLiteral("checkmark.seal");
}

// Built like icon(): a new kind has to be added in both, or it would be announced as inline.
QString VocabularyBadge::headline(const VocabularySupport& support) {
    switch (support.kind) {
        case VocabularySupport::Kind::ServerSideLibrary: return QStringLiteral("Vocabulary: server-side.");
        case VocabularySupport::Kind::Unsupported: return QStringLiteral("Vocabulary: not at ASR layer.");
        case VocabularySupport::Kind::Inline: break;
    }
    return QStringLiteral("Vocabulary: inline.");
}

QString VocabularyBadge::detail(const VocabularySupport& support) {
    // Inline has one sentence for all providers, and support.text is ignored for it. The other
    // kinds depend on the provider and bring their own text.
    if (support.kind == VocabularySupport::Kind::Inline)
        return QStringLiteral("Your vocabulary.txt is sent on every session.");
    return support.text;
}

// Assembles what a provider's row shows when opened: the vocabulary badge above the form. The
// widget comes back without a parent, so the caller has to place it in a layout or delete it. The
// view model must outlive it, because the bindings inside refer to it.
QWidget* asrDetail(PreferencesViewModel& vm, Provider provider) {
    auto* detail = new QWidget;
    // The common prefix of the names: a raw value "x" gives "asr.x.detail" here,
    // "asr.x.vocabulary" for the badge and "asr.x.vocabulary.icon" for the symbol inside it.
    const QString name = QStringLiteral("asr.") + rawValue(provider);
    detail->setObjectName(name + QStringLiteral(".detail"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new VocabularyBadge(name + QStringLiteral(".vocabulary"), vocabularySupport(provider)));
    // For a provider without ASR this adds an empty form, not a null pointer, so no check is
    // needed.
    column->addWidget(providerForm(vm, provider));
    return detail;
}

}  // namespace tv
