#pragma once

#include "config/Choices.h"
#include "platform/GlobalHotKeys.h"
#include "shell/HotKeyBinding.h"
#include "shell/HotKeyClock.h"
#include "shell/ModifierKeyMonitor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

// Turns one style's hot key into start (onPress) and stop (onRelease) signals, by its trigger
// style. Chords are grabbed and know single tap only; modifier-only keys are watched and know
// single tap, double tap and hold. The Fn key does not exist for X11: installing it fails, and
// installError() says why. Everything is removed from the backend on destruction.
class HotKeyManager : public QObject {
    Q_OBJECT
public:
    static constexpr double kDoubleTapWindowSeconds = 0.28;

    HotKeyManager(const HotKeyBinding& binding, HotKeyTriggerStyle style, const QString& label,
                  std::shared_ptr<HotKeyBackend> backend, HotKeyClock clock = {}, QObject* parent = nullptr);
    ~HotKeyManager() override;

    std::function<void()> onPress;
    std::function<void()> onRelease;

    // The next signal is a start again, and a pending first tap is forgotten.
    void resetToggleState();

    const HotKeyBinding& binding() const { return binding_; }
    HotKeyTriggerStyle style() const { return style_; }
    bool isActive() const { return isActive_; }
    bool isInstalled() const { return chordId_ != 0 || monitor_ != nullptr; }
    // Why the binding could not be installed, a sentence for the user; empty when it was, or when
    // it is disabled.
    QString installError() const { return installError_; }

private:
    void install();
    void installChord();
    void installModifierMonitor(HotKeyPreset preset);
    // Logs `message`; installError() is `reason` when given (the backend's own sentence).
    void fail(const QString& message, const QString& reason = {});
    QString prefix() const;

    void handleToggle();
    void handleDoubleTap(const HotKeyInstant& tappedAt);
    void handleHoldPress();
    void handleHoldRelease();

    HotKeyBinding binding_;
    HotKeyTriggerStyle style_;
    QString label_;
    std::shared_ptr<HotKeyBackend> backend_;
    HotKeyClock clock_;
    int chordId_ = 0;
    std::unique_ptr<ModifierKeyMonitor> monitor_;
    bool isActive_ = false;
    std::optional<HotKeyInstant> lastTap_;
    QString installError_;
};

// The Esc key that cancels a running dictation: a chord with no modifiers and a key-down handler.
// Destroying it unregisters the key.
class EscapeHotKey {
public:
    // None when Esc cannot be grabbed (the reason is logged).
    static std::unique_ptr<EscapeHotKey> install(std::shared_ptr<HotKeyBackend> backend,
                                                 std::function<void()> onPress);
    ~EscapeHotKey();
    EscapeHotKey(const EscapeHotKey&) = delete;
    EscapeHotKey& operator=(const EscapeHotKey&) = delete;

private:
    EscapeHotKey(std::shared_ptr<HotKeyBackend> backend, int id) : backend_(std::move(backend)), id_(id) {}
    std::shared_ptr<HotKeyBackend> backend_;
    int id_;
};

}  // namespace tv
