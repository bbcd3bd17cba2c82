#pragma once

#include "config/CustomPreset.h"
#include "config/PolishPreset.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace tv {

// A style: built in, or a custom style by UUID. Keys every per-style setting, each style's
// hot key, application profiles and the per-cycle log.
class PresetIdentity {
public:
    // The fallback style, built-in minimal.
    PresetIdentity() : value_(PolishPreset::Minimal) {}

    static PresetIdentity builtIn(PolishPreset preset) { return PresetIdentity(preset); }
    static PresetIdentity custom(const QUuid& id) { return PresetIdentity(id); }

    bool isBuiltIn() const { return std::holds_alternative<PolishPreset>(value_); }
    bool isCustom() const { return std::holds_alternative<QUuid>(value_); }
    std::optional<PolishPreset> builtInPreset() const;
    std::optional<QUuid> customID() const;

    // "builtin:" + raw value, or "custom:" + upper-case UUID: the form written to logs.
    QString id() const;
    // The raw value, or "custom_" + upper-case UUID: the form used in settings keys.
    QString storageKey() const;

    // The custom style's name ("Custom" when it no longer exists), looked up in the settings
    // store each time; built-in styles have their fixed names.
    QString displayName() const;
    QString displayName(const QList<CustomPreset>& customPresets) const;
    // False only for built-in verbatim; custom styles always run the LLM.
    bool runsLLM() const;
    // Built-in translate styles, or the stored flag of the custom style (false when it is gone).
    bool outputsTranslation() const;
    bool outputsTranslation(const QList<CustomPreset>& customPresets) const;
    bool isEdit() const { return builtInPreset() == PolishPreset::Edit; }

    // builtIn(P) for every P of the display order.
    static const QList<PresetIdentity>& allBuiltIn();

    // "custom_" + UUID resolves only when the list holds a style with that id; otherwise the key
    // must equal a built-in raw value exactly. Anything else gives none.
    static std::optional<PresetIdentity> fromStorageKey(const QString& key,
                                                        const QList<CustomPreset>& customPresets);

    friend bool operator==(const PresetIdentity&, const PresetIdentity&) = default;

private:
    explicit PresetIdentity(PolishPreset p) : value_(p) {}
    explicit PresetIdentity(const QUuid& u) : value_(u) {}

    std::variant<PolishPreset, QUuid> value_;
};

size_t qHash(const PresetIdentity& identity, size_t seed = 0);

}  // namespace tv

template <>
struct std::hash<tv::PresetIdentity> {
    size_t operator()(const tv::PresetIdentity& p) const noexcept { return tv::qHash(p); }
};
