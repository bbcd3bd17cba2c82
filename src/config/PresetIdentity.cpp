#include "config/PresetIdentity.h"

#include "config/PreferencesStore.h"
#include "config/Uuid.h"

#include <QHashFunctions>

namespace tv {
namespace {

const CustomPreset* findCustom(const QList<CustomPreset>& list, const QUuid& id) {
    for (const CustomPreset& p : list)
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace

std::optional<PolishPreset> PresetIdentity::builtInPreset() const {
    if (const auto* p = std::get_if<PolishPreset>(&value_)) return *p;
    return std::nullopt;
}

std::optional<QUuid> PresetIdentity::customID() const {
    if (const auto* u = std::get_if<QUuid>(&value_)) return *u;
    return std::nullopt;
}

QString PresetIdentity::id() const {
    if (const auto p = builtInPreset()) return QStringLiteral("builtin:") + rawValue(*p);
    return QStringLiteral("custom:") + uuidString(*customID());
}

QString PresetIdentity::storageKey() const {
    if (const auto p = builtInPreset()) return rawValue(*p);
    return QStringLiteral("custom_") + uuidString(*customID());
}

QString PresetIdentity::displayName() const {
    if (const auto p = builtInPreset()) return tv::displayName(*p);
    const auto preset = PreferencesStore::shared().customPreset(*customID());
    return preset ? preset->name : QStringLiteral("Custom");
}

QString PresetIdentity::displayName(const QList<CustomPreset>& customPresets) const {
    if (const auto p = builtInPreset()) return tv::displayName(*p);
    const CustomPreset* preset = findCustom(customPresets, *customID());
    return preset ? preset->name : QStringLiteral("Custom");
}

bool PresetIdentity::runsLLM() const {
    if (const auto p = builtInPreset()) return tv::runsLLM(*p);
    return true;
}

bool PresetIdentity::outputsTranslation() const {
    if (const auto p = builtInPreset()) return tv::outputsTranslation(*p);
    const auto preset = PreferencesStore::shared().customPreset(*customID());
    return preset && preset->outputsTranslation;
}

bool PresetIdentity::outputsTranslation(const QList<CustomPreset>& customPresets) const {
    if (const auto p = builtInPreset()) return tv::outputsTranslation(*p);
    const CustomPreset* preset = findCustom(customPresets, *customID());
    return preset && preset->outputsTranslation;
}

const QList<PresetIdentity>& PresetIdentity::allBuiltIn() {
    static const QList<PresetIdentity> list = [] {
        QList<PresetIdentity> out;
        for (PolishPreset p : polishPresetDisplayOrder()) out.append(builtIn(p));
        return out;
    }();
    return list;
}

std::optional<PresetIdentity> PresetIdentity::fromStorageKey(const QString& key,
                                                             const QList<CustomPreset>& customPresets) {
    static const QString prefix = QStringLiteral("custom_");
    if (key.startsWith(prefix)) {
        const auto uuid = parseUuid(key.mid(prefix.size()));
        if (uuid && findCustom(customPresets, *uuid)) return custom(*uuid);
        return std::nullopt;
    }
    if (const auto p = fromRawValue<PolishPreset>(key)) return builtIn(*p);
    return std::nullopt;
}

size_t qHash(const PresetIdentity& identity, size_t seed) {
    if (const auto p = identity.builtInPreset()) return qHashMulti(seed, 0, static_cast<int>(*p));
    return qHashMulti(seed, 1, *identity.customID());
}

}  // namespace tv
