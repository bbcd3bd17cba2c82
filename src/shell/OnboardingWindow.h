#pragma once

#include "shell/OnboardingWindowModel.h"

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tv {

class ScopedObserver;

// "Welcome to Talvaron": one scrolling page of six steps over an OnboardingViewModel, and a
// Close button that Return presses. Closing only hides the window. Controls carry object names
// for tests: "microphoneBadge", "microphoneButton", "accessibilityBadge",
// "accessibilityButton", "recheckButton", "modelChoice:<raw value>",
// "localLLMChoice:<raw value>", "hotKeyRow:<style id>" (labels "hotKeyStyle", "hotKeyChip"),
// "noHotKeysLabel", "launchAtLoginToggle", "closeButton". A badge's "status" property is
// "unknown", "granted" or "denied".
class OnboardingWindow : public QDialog {
    Q_OBJECT
public:
    // The view model must outlive the window.
    explicit OnboardingWindow(OnboardingViewModel& viewModel, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    OnboardingViewModel& viewModel() const { return model_; }
    // Refreshes the permissions, then shows the window in front and gives it focus.
    void present();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct StepControls {
        QWidget* dot = nullptr;
        QLabel* badge = nullptr;
        QPushButton* primary = nullptr;
    };

    QWidget* buildHeader();
    QWidget* buildStepCard(int index, const QString& title, const QString& subtitle, const QString& name,
                           StepControls& controls, QPushButton* secondary);
    QWidget* buildModelCard();
    QWidget* buildLLMCard();
    QWidget* buildHotKeyCard();
    QWidget* buildLoginCard();
    void render();
    void rebuildHotKeyRows();

    OnboardingViewModel& model_;
    StepControls microphone_;
    StepControls accessibility_;
    QButtonGroup* models_ = nullptr;
    QButtonGroup* llms_ = nullptr;
    QVBoxLayout* hotKeyBox_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    std::unique_ptr<ScopedObserver> preferencesObserver_;
};

}  // namespace tv
