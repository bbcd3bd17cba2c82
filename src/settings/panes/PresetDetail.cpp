/*
 * Builds the editor inside one style's open row and keeps it in step with the view model. The
 * constructor creates the controls and gives them bindings; an edit goes through its binding into
 * the view model, whose change signals run refresh(), which works out again what is enabled,
 * visible or warned about. Record setters pass std::nullopt for the fields they leave alone. Parts
 * that only some styles have stay null elsewhere, so refresh() tests them first. A chord from the
 * recorder sheet is stored through the same hot-key binding that the picker uses.
 */
#include "settings/panes/PresetDetail.h"

#include "platform/desktop/AccessibleRoles.h"
#include "refinement/PolishInstructions.h"
#include "settings/controls/HotKeyPickerField.h"
#include "settings/controls/HotKeyRecorderSheet.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/ListPaneSupport.h"
#include "settings/panes/PaneControls.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace tv {

namespace {

const QColor kWarningOrange(0xff, 0x95, 0x00);

// Every per-style value redraws on the one change signal of the records.
template <class T>
Binding<T> recordBinding(PreferencesViewModel& vm, std::function<T()> get, std::function<void(const T&)> set) {
    Binding<T> b;
    b.get = std::move(get);
    b.set = std::move(set);
    // Qt ties the connection to the object passed as context and drops it with that object, while
    // the view model is held by reference and must outlive the binding. The callback is not told
    // which record changed, so one style's edit makes the other bound controls read again too.
    b.observe = [&vm](QObject* context, std::function<void()> changed) {
        return QObject::connect(&vm, &PreferencesViewModel::presetConfigsChanged, context, std::move(changed));
    };
    return b;
}

QLabel* captionMedium(const QString& text) {
    QLabel* label = styledLabel(text, TextStyle::Caption, false);
    QFont f = label->font();
    f.setWeight(QFont::Medium);
    label->setFont(f);
    return label;
}

}  // namespace

PresetConfig presetEntry(const PreferencesViewModel& vm, const PresetIdentity& identity) {
    const auto it = vm.presetConfigs().constFind(identity);
    return it != vm.presetConfigs().constEnd() ? *it : PresetConfig{};
}

QString presetName(const PreferencesViewModel& vm, const PresetIdentity& identity) {
    return identity.displayName(vm.customPresets());
}

PresetDetail::PresetDetail(const PresetIdentity& identity, PreferencesViewModel& vm, QWidget* parent)
    : QWidget(parent), identity_(identity), vm_(vm) {
    setObjectName(name("detail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Head
    if (const auto preset = identity_.builtInPreset()) {
        auto* description = new Caption(subtitle(*preset));
        description->setObjectName(name("description"));
        column->addWidget(description);
    } else {
        const QUuid id = *identity_.customID();
        // These two fields live in the list of custom styles, not in the records, which is why the
        // constructor also listens to customPresetsChanged.
        column->addWidget(new LabeledTextField(name("name"), QStringLiteral("Name"), QStringLiteral("Custom style name"),
                                               vm_.customPresetBinding(id, &CustomPreset::name), 280));
        column->addWidget(new BoundToggle(name("outputsTranslation"),
                                          QStringLiteral("Translation (substitute {{target_language}})"),
                                          vm_.customPresetBinding(id, &CustomPreset::outputsTranslation)));
    }

    // Hot key and trigger style
    auto* picker = new HotKeyPickerField(name("hotKey"), hotKeyBinding(), [this] { showRecorder(); });
    picker->setMaximumWidth(280);
    // Label and pop-up share this wrapper so that refresh() can switch both off with one call:
    // children of a disabled widget are disabled too.
    triggerRow_ = new QWidget;
    triggerRow_->setObjectName(name("trigger"));
    triggerRow_->setMaximumWidth(200);
    auto* triggerLayout = new QHBoxLayout(triggerRow_);
    triggerLayout->setContentsMargins(0, 0, 0, 0);
    triggerLayout->setSpacing(8);
    auto* triggerLabel = new QLabel(QStringLiteral("Trigger"));
    auto* trigger = new NativePopUpButton<HotKeyTriggerStyle>(name("triggerStyle"), QStringLiteral("Trigger"),
                                                              triggerStyleBinding());
    QList<NativePopUpButton<HotKeyTriggerStyle>::Item> styles;
    for (const HotKeyTriggerStyle s : EnumCases<HotKeyTriggerStyle>::all) styles.append({s, displayName(s)});
    trigger->setItems(styles);
    triggerLabel->setBuddy(trigger);
    triggerLayout->addWidget(triggerLabel);
    triggerLayout->addWidget(trigger, 1);
    column->addWidget(paneRow({picker, triggerRow_}, 12));

    chordOnly_ = new Caption(QStringLiteral("Chord and custom hotkeys only support single-tap toggle."));
    chordOnly_->setObjectName(name("chordOnly"));
    column->addWidget(chordOnly_);

    // The wrapper lets refresh() show or hide icon and text as one. The text starts empty and
    // comes from conflictNote().
    conflict_ = new QWidget;
    conflict_->setObjectName(name("conflict"));
    auto* conflictLayout = new QHBoxLayout(conflict_);
    conflictLayout->setContentsMargins(0, 0, 0, 0);
    conflictLayout->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(12, 12));
    conflictText_ = styledLabel(QString(), TextStyle::Caption, false);
    conflictText_->setObjectName(name("conflict.text"));
    QPalette orange = conflictText_->palette();
    orange.setColor(QPalette::WindowText, kWarningOrange);
    conflictText_->setPalette(orange);
    conflictLayout->addWidget(icon, 0, Qt::AlignTop);
    conflictLayout->addWidget(conflictText_, 1);
    column->addWidget(conflict_);

    // Shape only: short dictations skip the language model
    if (identity_ == PresetIdentity::builtIn(PolishPreset::Shape)) {
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        setAccessibleRole(divider, QAccessible::Separator);
        QPalette faint = divider->palette();
        // A plain frame is drawn in the WindowText colour, so the line is toned down through that
        // role: the secondary colour at 35 percent opacity.
        QColor line = secondaryColor(faint);
        line.setAlphaF(0.35);
        faint.setColor(QPalette::WindowText, line);
        divider->setPalette(faint);
        column->addWidget(divider);
        bypass_ = new BoundToggle(name("shortDictationBypass"), QStringLiteral("Skip LLM for short dictations"),
                                  shortDictationBypassBinding());
        column->addWidget(bypass_);
        // The two limits are view-model properties with signals of their own, not fields of the
        // Shape record, so they go through propertyBinding instead of recordBinding.
        auto* cjk = new BoundStepper(
            QStringLiteral("shortDictationMaxCJKCharacters"), QStringLiteral("CJK characters"), 1, 20, 1,
            [](int v) { return QStringLiteral("CJK: %1 chars").arg(v); },
            propertyBinding<int>(&vm_, &PreferencesViewModel::shortDictationMaxCJKCharacters,
                                 &PreferencesViewModel::setShortDictationMaxCJKCharacters,
                                 &PreferencesViewModel::shortDictationMaxCJKCharactersChanged));
        auto* words = new BoundStepper(
            QStringLiteral("shortDictationMaxWords"), QStringLiteral("Words"), 1, 10, 1,
            [](int v) { return QStringLiteral("Words: %1").arg(v); },
            propertyBinding<int>(&vm_, &PreferencesViewModel::shortDictationMaxWords,
                                 &PreferencesViewModel::setShortDictationMaxWords,
                                 &PreferencesViewModel::shortDictationMaxWordsChanged));
        for (BoundStepper* s : {cjk, words}) applyTextStyle(s->findChild<QLabel*>(), TextStyle::Caption, false);
        thresholds_ = paneRow({cjk, words}, 16);
        column->addWidget(thresholds_);
        column->addWidget(new Caption(QString::fromUtf8(
            "Tiny Shape dictations like \u201c\u597d\u7684\u201d, \u201c\u6536\u5230\u201d, \u201cOK\u201d, or "
            "\u201cthanks\u201d paste directly after Word Replacements. Smart Corrections and LLM polish do not "
            "run.")));
    }

    // The prompt, for every style that runs the language model
    if (identity_.runsLLM()) {
        if (identity_.isBuiltIn()) {
            // Writes an empty override, which promptBinding() reads as the default text;
            // std::nullopt in that place would mean no change. Custom styles have no default to
            // return to and get no button.
            reset_ = actionButton(name("resetPrompt"), QStringLiteral("Reset to default"), [this] {
                vm_.updatePresetConfig(identity_, std::nullopt, std::nullopt, QString());
            });
            applyTextStyle(reset_, TextStyle::Caption, false);
            column->addWidget(paneRow({captionMedium(QStringLiteral("Prompt")), nullptr, reset_}, 8));
        } else {
            column->addWidget(paneRow({captionMedium(QStringLiteral("Prompt"))}, 8));
        }
        auto* editor = new BoundTextEditor(name("prompt"), QStringLiteral("Prompt"), promptBinding());
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        editor->setFont(mono);
        editor->setMinimumHeight(160);
        editor->setStyleSheet(QStringLiteral(
            "QPlainTextEdit { border: 0.5px solid rgba(128, 128, 128, 0.3); border-radius: 6px; }"));
        column->addWidget(editor);
        // Made for every style that runs the language model, since a custom style's translation
        // flag can change while the row is open; refresh() decides whether it shows.
        targetLanguageNote_ = new Caption(
            QStringLiteral("`{{target_language}}` is replaced at runtime with the human language name from the "
                           "Language pane."));
        targetLanguageNote_->setObjectName(name("targetLanguageNote"));
        // Its backticks mark the placeholder as code, not as text to show.
        targetLanguageNote_->setTextFormat(Qt::MarkdownText);
        column->addWidget(targetLanguageNote_);
    }

    // Both sources matter: the records hold keys, trigger styles and overrides, the custom list
    // holds the names used in the clash note and the translation flag.
    connect(&vm_, &PreferencesViewModel::presetConfigsChanged, this, [this] { refresh(); });
    connect(&vm_, &PreferencesViewModel::customPresetsChanged, this, [this] { refresh(); });
    // Neither signal fires for the state found at the start, so the first pass is made by hand.
    refresh();
}

// The id keeps names apart between styles: with id "x", the part "hotKey" gives "style.x.hotKey".
QString PresetDetail::name(const char* part) const {
    return QStringLiteral("style.") + identity_.id() + u'.' + QLatin1String(part);
}

// The lambdas hold a copy of the identity and a reference to the view model, never this, so a
// binding does not depend on the detail staying alive.
Binding<HotKeyBinding> PresetDetail::hotKeyBinding() {
    PreferencesViewModel& vm = vm_;
    const PresetIdentity identity = identity_;
    return recordBinding<HotKeyBinding>(
        vm, [&vm, identity] { return presetEntry(vm, identity).hotKey; },
        [&vm, identity](const HotKeyBinding& key) {
            // Key and trigger style go out in one call, not as two separate changes. For example,
            // a record with a hold trigger that is given a chord ends with the chord and
            // SingleTap; a key that supports the advanced styles leaves the stored one as it was.
            if (key.supportsAdvancedTriggerStyles())
                vm.updatePresetConfig(identity, key);
            else
                vm.updatePresetConfig(identity, key, HotKeyTriggerStyle::SingleTap);
        });
}

// The setter does not look at the key: refresh() disables the pop-up while the stored key supports
// only single tap, and hotKeyBinding() resets the style when such a key is chosen.
Binding<HotKeyTriggerStyle> PresetDetail::triggerStyleBinding() {
    PreferencesViewModel& vm = vm_;
    const PresetIdentity identity = identity_;
    return recordBinding<HotKeyTriggerStyle>(
        vm, [&vm, identity] { return presetEntry(vm, identity).triggerStyle; },
        [&vm, identity](const HotKeyTriggerStyle& style) { vm.updatePresetConfig(identity, std::nullopt, style); });
}

Binding<bool> PresetDetail::shortDictationBypassBinding() {
    PreferencesViewModel& vm = vm_;
    const PresetIdentity identity = identity_;
    return recordBinding<bool>(
        vm, [&vm, identity] { return presetEntry(vm, identity).shortDictationBypassEnabled; },
        [&vm, identity](const bool& on) {
            // The four std::nullopt stand for key, trigger style, prompt override and enabled
            // flag, in that order.
            vm.updatePresetConfig(identity, std::nullopt, std::nullopt, std::nullopt, std::nullopt, on);
        });
}

Binding<QString> PresetDetail::promptBinding() {
    if (const auto id = identity_.customID()) return vm_.customPresetBinding(*id, &CustomPreset::prompt);
    PreferencesViewModel& vm = vm_;
    const PresetIdentity identity = identity_;
    // Past the early return the identity is built in, so builtInPreset() has a value. The default
    // text is fetched once and captured, so get and set work with the same string.
    const QString defaultBody = PolishInstructions::defaultPromptBody(*identity_.builtInPreset());
    return recordBinding<QString>(
        vm,
        [&vm, identity, defaultBody] {
            // With default "A", typing "AB" stores "AB", and deleting the B stores an empty string
            // again. Emptying the editor stores an empty string as well, so the next read gives
            // "A": an override cannot hold an empty prompt.
            const QString override = presetEntry(vm, identity).promptOverride;
            return override.isEmpty() ? defaultBody : override;
        },
        [&vm, identity, defaultBody](const QString& text) {
            // Exactly the default, untrimmed: the style has no override.
            vm.updatePresetConfig(identity, std::nullopt, std::nullopt, text == defaultBody ? QString() : text);
        });
}

QString PresetDetail::currentPromptOverride() const { return presetEntry(vm_, identity_).promptOverride; }

std::optional<QString> PresetDetail::conflictNote() const {
    const PresetConfig entry = presetEntry(vm_, identity_);
    // A style without a key, or one that is muted, cannot fire and so has nothing to clash with.
    if (entry.hotKey.isDisabled() || !entry.enabled) return std::nullopt;
    const QList<PresetIdentity> others = vm_.activeIdentitiesWithSameHotKey(entry.hotKey, identity_);
    if (others.isEmpty()) return std::nullopt;
    QStringList names;
    for (const PresetIdentity& other : others) names << presetName(vm_, other);
    return QStringLiteral("Same key as: ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(". Only one will fire \u2014 rebind to avoid silent loss.");
}

void PresetDetail::showRecorder() {
    // One sheet at a time: a second request while it is open does nothing. As a QPointer,
    // recorder_ also turns null if the sheet is destroyed some other way, such as together with
    // its parent.
    if (recorder_) return;
    recorder_ = new HotKeyRecorderSheet(
        hotKeyBinding().value(),
        [this](const HotKeyBinding& chord) {
            // Through the binding's setter, so a chord also stores single tap.
            hotKeyBinding().write(chord);
            closeRecorder();
        },
        [this] { closeRecorder(); }, this);
    recorder_->setObjectName(name("recorder"));
    recorder_->show();
}

void PresetDetail::closeRecorder() {
    if (!recorder_) return;
    // Called from the sheet's own buttons: it goes once they returned.
    recorder_->dismiss();
    recorder_->deleteLater();
    // Cleared at once because the deletion waits for the event loop: until then the pointer would
    // still be set and showRecorder() would refuse to open a new sheet.
    recorder_ = nullptr;
}

// Sets only derived state; the values in the controls come through their bindings. It reads the
// view model and never writes to it, so running it from the change signals cannot loop.
void PresetDetail::refresh() {
    const PresetConfig entry = presetEntry(vm_, identity_);
    const bool advanced = entry.hotKey.supportsAdvancedTriggerStyles();
    triggerRow_->setEnabled(advanced);
    // A chord shows the note next to a greyed trigger row; with no key set the note stays hidden,
    // since there is nothing to explain yet.
    chordOnly_->setVisible(!advanced && !entry.hotKey.isDisabled());
    const std::optional<QString> note = conflictNote();
    conflictText_->setText(note.value_or(QString()));
    conflict_->setVisible(note.has_value());
    if (thresholds_) thresholds_->setEnabled(entry.shortDictationBypassEnabled);
    if (reset_) reset_->setEnabled(!entry.promptOverride.isEmpty());
    if (targetLanguageNote_) targetLanguageNote_->setVisible(identity_.outputsTranslation(vm_.customPresets()));
}

}  // namespace tv
