#include "shell/HotKeyManager.h"

#include "base/Logger.h"

#include <QPointer>

namespace tv {

HotKeyManager::HotKeyManager(const HotKeyBinding& binding, HotKeyTriggerStyle style, const QString& label,
                             std::shared_ptr<HotKeyBackend> backend, HotKeyClock clock, QObject* parent)
    : QObject(parent),
      binding_(binding),
      style_(style),
      label_(label),
      backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : steadyHotKeyClock()) {
    install();
}

HotKeyManager::~HotKeyManager() {
    monitor_.reset();
    if (chordId_ != 0) backend_->unregister(chordId_);
}

void HotKeyManager::resetToggleState() {
    isActive_ = false;
    lastTap_.reset();
}

QString HotKeyManager::prefix() const { return QLatin1Char('[') + label_ + QStringLiteral(" hotkey] "); }

void HotKeyManager::fail(const QString& message, const QString& reason) {
    installError_ = reason.isEmpty() ? message : reason;
    Logger::error(prefix() + message);
}

void HotKeyManager::install() {
    const std::optional<HotKeyPreset> preset = binding_.presetValue();
    if (preset == HotKeyPreset::Disabled) {
        Logger::info(prefix() + QStringLiteral("disabled"));
        return;
    }
    if (!backend_) {
        fail(QStringLiteral("Global hot keys are not available in this session."));
        return;
    }
    if (preset && isModifierOnly(*preset)) {
        installModifierMonitor(*preset);
    } else {
        installChord();
    }
}

void HotKeyManager::installChord() {
    const std::optional<HotKeyPreset> preset = binding_.presetValue();
    const HotKeyBinding::RegistrationKey key = binding_.registrationKey();
    if (!key.ok()) {
        if (preset) {
            // A preset without a chord installs nothing, silently.
            if (*key.error != HotKeyKeyError::NoKey) fail(hotKeyKeyErrorMessage(*key.error));
            return;
        }
        if (*key.error == HotKeyKeyError::NoKey) {
            fail(QStringLiteral("custom binding ") + binding_.displayName() +
                 QStringLiteral(" has no resolvable Key — skipping"));
        } else {
            fail(QStringLiteral("custom binding ") + binding_.displayName() + QStringLiteral(": ") +
                 hotKeyKeyErrorMessage(*key.error));
        }
        return;
    }
    const QString kind = preset ? QStringLiteral("chord preset ") : QStringLiteral("custom chord ");
    const QString name = preset ? displayName(*preset) : binding_.displayName();
    if (style_ != HotKeyTriggerStyle::SingleTap) {
        Logger::info(prefix() + kind + name + QStringLiteral(" only supports singleTap; degrading from ") +
                     displayName(style_));
        style_ = HotKeyTriggerStyle::SingleTap;
    }
    QPointer<HotKeyManager> self(this);
    const HotKeyPurpose purpose{label_, QStringLiteral("Start or stop dictation (%1)").arg(label_)};
    const HotKeyBackend::Result result = backend_->registerNamedChord(purpose, *key.chord,
                                                                      [self] {
                                                                          if (self) self->handleToggle();
                                                                      },
                                                                      {});
    if (!result.ok()) {
        fail(QStringLiteral("could not register ") + name + QStringLiteral(": ") + result.error, result.error);
        return;
    }
    chordId_ = result.id;
    Logger::info(prefix() +
                 (preset ? QStringLiteral("bound chord: ") : QStringLiteral("bound custom chord: ")) + name);
}

void HotKeyManager::installModifierMonitor(HotKeyPreset preset) {
    const HotKeyBinding::RegistrationKey key = binding_.registrationKey();
    if (!key.ok()) {
        // The Fn key: there is nothing on X11 to watch or to swallow.
        fail(hotKeyKeyErrorMessage(*key.error));
        return;
    }
    auto monitor = std::make_unique<ModifierKeyMonitor>(backend_, key.chord->keyCode, clock_);
    QPointer<HotKeyManager> self(this);
    switch (style_) {
        case HotKeyTriggerStyle::SingleTap:
            monitor->callbacks.onTap = [self](const HotKeyInstant&) {
                if (self) self->handleToggle();
            };
            break;
        case HotKeyTriggerStyle::DoubleTap:
            monitor->callbacks.onTap = [self](const HotKeyInstant& tappedAt) {
                if (self) self->handleDoubleTap(tappedAt);
            };
            break;
        case HotKeyTriggerStyle::Hold:
            monitor->callbacks.onPress = [self] {
                if (self) self->handleHoldPress();
            };
            monitor->callbacks.onRelease = [self] {
                if (self) self->handleHoldRelease();
            };
            break;
    }
    const HotKeyBackend::Result result = monitor->install();
    if (!result.ok()) {
        fail(QStringLiteral("could not watch ") + displayName(preset) + QStringLiteral(": ") + result.error, result.error);
        return;
    }
    monitor_ = std::move(monitor);
    Logger::info(prefix() + QStringLiteral("bound modifier-key watcher: ") + displayName(preset) +
                 QStringLiteral(" (") + displayName(style_) + QLatin1Char(')'));
}

void HotKeyManager::handleToggle() {
    const bool wasActive = isActive_;
    isActive_ = !isActive_;
    const std::function<void()> signal = wasActive ? onRelease : onPress;
    if (signal) signal();
}

void HotKeyManager::handleDoubleTap(const HotKeyInstant& tappedAt) {
    if (lastTap_ && secondsBetween(*lastTap_, tappedAt) < kDoubleTapWindowSeconds) {
        lastTap_.reset();
        handleToggle();
    } else {
        lastTap_ = tappedAt;
    }
}

void HotKeyManager::handleHoldPress() {
    if (isActive_) return;
    isActive_ = true;
    const std::function<void()> signal = onPress;
    if (signal) signal();
}

void HotKeyManager::handleHoldRelease() {
    if (!isActive_) return;
    isActive_ = false;
    const std::function<void()> signal = onRelease;
    if (signal) signal();
}

std::unique_ptr<EscapeHotKey> EscapeHotKey::install(std::shared_ptr<HotKeyBackend> backend,
                                                    std::function<void()> onPress) {
    if (!backend) {
        Logger::error(QStringLiteral("[esc hotkey] Global hot keys are not available in this session."));
        return nullptr;
    }
    constexpr quint16 kEscapeKeyCode = 53;
    const HotKeyBackend::Result result = backend->registerNamedChord(
        {QStringLiteral("cancel-dictation"), QStringLiteral("Cancel the running dictation"), true}, {kEscapeKeyCode, 0},
        std::move(onPress), {});
    if (!result.ok()) {
        // Tried at every dictation: a refusal that stays the same is logged once.
        Logger::errorOnce(QStringLiteral("esc hotkey"), QStringLiteral("[esc hotkey] could not register Esc: ") + result.error);
        return nullptr;
    }
    return std::unique_ptr<EscapeHotKey>(new EscapeHotKey(std::move(backend), result.id));
}

EscapeHotKey::~EscapeHotKey() { backend_->unregister(id_); }

}  // namespace tv
