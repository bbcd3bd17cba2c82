#include "config/AppProfile.h"

#include "config/Uuid.h"

#include <QHashFunctions>

namespace tv {

AppProfile AppProfile::make(QString bundleID, QString appName, QString presetStorageKey,
                            std::optional<LLMSelection> llmSelection) {
    return {QUuid::createUuid(), std::move(bundleID), std::move(appName), std::move(presetStorageKey),
            std::move(llmSelection)};
}

QJsonObject AppProfile::toJson() const {
    QJsonObject o{{QStringLiteral("id"), uuidString(id)},
                  {QStringLiteral("bundleID"), bundleID},
                  {QStringLiteral("appName"), appName},
                  {QStringLiteral("presetStorageKey"), presetStorageKey}};
    if (llmSelection) o.insert(QStringLiteral("llmSelection"), llmSelection->toJson());
    return o;
}

std::optional<AppProfile> AppProfile::fromJson(const QJsonObject& o) {
    const auto id = o.value(QStringLiteral("id"));
    const auto bundleID = o.value(QStringLiteral("bundleID"));
    const auto appName = o.value(QStringLiteral("appName"));
    const auto presetKey = o.value(QStringLiteral("presetStorageKey"));
    if (!id.isString() || !bundleID.isString() || !appName.isString() || !presetKey.isString())
        return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    if (!uuid) return std::nullopt;
    AppProfile p{*uuid, bundleID.toString(), appName.toString(), presetKey.toString(), std::nullopt};
    const auto selection = o.value(QStringLiteral("llmSelection"));
    if (!selection.isUndefined() && !selection.isNull()) {
        if (!selection.isObject()) return std::nullopt;
        p.llmSelection = LLMSelection::fromJson(selection.toObject());
        if (!p.llmSelection) return std::nullopt;
    }
    return p;
}

size_t qHash(const AppProfile& p, size_t seed) {
    seed = qHashMulti(seed, p.id, p.bundleID, p.appName, p.presetStorageKey);
    return p.llmSelection ? qHashMulti(seed, 1, *p.llmSelection) : qHashMulti(seed, 0);
}

}  // namespace tv
