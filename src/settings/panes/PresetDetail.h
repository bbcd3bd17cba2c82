#pragma once

#include "config/PresetIdentity.h"
#include "settings/Binding.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/HotKeyRecorderSheet.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tv {

class BoundToggle;

// A style's record, or what counts when it has none: no hot key, single tap, no override,
// enabled, no short-dictation skipping.
PresetConfig presetEntry(const PreferencesViewModel& vm, const PresetIdentity& identity);
// "Verbatim", …, or the custom style's name ("Custom" when it is gone).
QString presetName(const PreferencesViewModel& vm, const PresetIdentity& identity);

// The open row of one style: a custom style's name and translation flag, the hot key and its
// trigger style, the clash warning, Shape's short-dictation skipping, and the prompt. Every edit
// is stored as it happens, through updatePresetConfig or the custom style's list binding. Object
// names start with "style.<identity id>.".
class PresetDetail : public QWidget {
    Q_OBJECT
public:
    PresetDetail(const PresetIdentity& identity, PreferencesViewModel& vm, QWidget* parent = nullptr);

    // A key without double tap and hold also stores single tap.
    Binding<HotKeyBinding> hotKeyBinding();
    Binding<HotKeyTriggerStyle> triggerStyleBinding();
    Binding<bool> shortDictationBypassBinding();
    // Built-in: the override, or the default prompt when there is none; a text equal to the
    // default stores "". Custom: the style's own prompt.
    Binding<QString> promptBinding();
    QString currentPromptOverride() const;
    std::optional<QString> conflictNote() const;

    // The custom hot-key sheet while it is shown, else null.
    HotKeyRecorderSheet* recorder() const { return recorder_; }

private:
    QString name(const char* part) const;
    void showRecorder();
    void closeRecorder();
    void refresh();

    PresetIdentity identity_;
    PreferencesViewModel& vm_;
    QWidget* triggerRow_ = nullptr;
    QLabel* chordOnly_ = nullptr;
    QWidget* conflict_ = nullptr;
    QLabel* conflictText_ = nullptr;
    BoundToggle* bypass_ = nullptr;
    QWidget* thresholds_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* targetLanguageNote_ = nullptr;
    QPointer<HotKeyRecorderSheet> recorder_;
};

}  // namespace tv
