#pragma once

#include "shell/HotKeyBinding.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tv {

// "Set Custom Hotkey": a window-modal sheet that records one key combination. While it is
// shown it filters the key presses of the whole application: modifier keys alone, and bare
// Escape and Return (Cancel and Use This), pass; every other press is recorded and consumed,
// also one meant for another window. It writes nothing and never closes itself: the presenter
// closes it (dismiss()) from onCommit or onCancel. Object names: "recorderChord", "recorderClear",
// "recorderCancel", "recorderUse".
class HotKeyRecorderSheet : public QDialog {
    Q_OBJECT
public:
    HotKeyRecorderSheet(const HotKeyBinding& initial, std::function<void(const HotKeyBinding&)> onCommit,
                        std::function<void()> onCancel, QWidget* parent);
    ~HotKeyRecorderSheet() override;

    std::optional<KeyChord> captured() const { return captured_; }
    QString displayChord() const;
    bool hasChord() const;
    // Hides the sheet without calling back.
    void dismiss();

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void render();
    void useThis();

    HotKeyBinding initial_;
    std::function<void(const HotKeyBinding&)> onCommit_;
    std::function<void()> onCancel_;
    std::optional<KeyChord> captured_;
    bool filtering_ = false;
    bool dismissing_ = false;
    QLabel* chord_;
    QPushButton* clear_;
    QPushButton* cancel_;
    QPushButton* use_;
};

}  // namespace tv
