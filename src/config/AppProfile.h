#pragma once

#include "config/CustomPreset.h"
#include "config/LLMSelection.h"
#include "config/PresetIdentity.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// One smart-routing rule: dictating into this application with the primary style uses this
// style and, optionally, this LLM.
struct AppProfile {
    QUuid id;
    QString bundleID;
    QString appName;
    QString presetStorageKey;
    std::optional<LLMSelection> llmSelection;

    static AppProfile make(QString bundleID, QString appName, QString presetStorageKey,
                           std::optional<LLMSelection> llmSelection = std::nullopt);

    std::optional<PresetIdentity> resolvedPresetIdentity(const QList<CustomPreset>& customPresets) const {
        return PresetIdentity::fromStorageKey(presetStorageKey, customPresets);
    }

    // "id", "bundleID", "appName", "presetStorageKey" required; "llmSelection" only when present.
    QJsonObject toJson() const;
    static std::optional<AppProfile> fromJson(const QJsonObject& object);

    friend bool operator==(const AppProfile&, const AppProfile&) = default;
};

size_t qHash(const AppProfile& p, size_t seed = 0);

}  // namespace tv
