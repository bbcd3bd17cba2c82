#include "config/LLMSelection.h"

#include "config/Uuid.h"

#include <QHashFunctions>

namespace tv {

std::optional<OpenAICompatEndpoint> LLMSelection::resolvedEndpoint(
    const QList<OpenAICompatEndpoint>& endpoints) const {
    if (provider() != Provider::OpenAICompat || !openAICompatEndpointID) return std::nullopt;
    for (const OpenAICompatEndpoint& e : endpoints)
        if (e.id == *openAICompatEndpointID) return e;
    return std::nullopt;
}

QJsonObject LLMSelection::toJson() const {
    QJsonObject o{{QStringLiteral("providerRawValue"), providerRawValue}};
    if (openAICompatEndpointID)
        o.insert(QStringLiteral("openAICompatEndpointID"), uuidString(*openAICompatEndpointID));
    return o;
}

std::optional<LLMSelection> LLMSelection::fromJson(const QJsonObject& o) {
    const auto raw = o.value(QStringLiteral("providerRawValue"));
    if (!raw.isString()) return std::nullopt;
    LLMSelection s{raw.toString(), std::nullopt};
    const auto id = o.value(QStringLiteral("openAICompatEndpointID"));
    // A JSON null counts as absent, as an optional field does when decoded.
    if (!id.isUndefined() && !id.isNull()) {
        if (!id.isString()) return std::nullopt;
        const auto uuid = parseUuid(id.toString());
        if (!uuid) return std::nullopt;
        s.openAICompatEndpointID = *uuid;
    }
    return s;
}

size_t qHash(const LLMSelection& s, size_t seed) {
    if (!s.openAICompatEndpointID) return qHashMulti(seed, s.providerRawValue, 0);
    return qHashMulti(seed, s.providerRawValue, 1, *s.openAICompatEndpointID);
}

}  // namespace tv
