#pragma once

#include "config/OpenAICompatEndpoint.h"
#include "config/Provider.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// Which LLM polishes: a provider by raw value (kept as text so that an unknown stored value
// still decodes) and, for OpenAI-compatible, which stored endpoint.
struct LLMSelection {
    QString providerRawValue;
    std::optional<QUuid> openAICompatEndpointID;

    static LLMSelection fixed(Provider provider) { return {rawValue(provider), std::nullopt}; }
    static LLMSelection endpoint(const QUuid& id) { return {rawValue(Provider::OpenAICompat), id}; }

    std::optional<Provider> provider() const { return fromRawValue<Provider>(providerRawValue); }

    // For an OpenAI-compatible selection with an id: the first endpoint with that id; else none.
    std::optional<OpenAICompatEndpoint> resolvedEndpoint(const QList<OpenAICompatEndpoint>& endpoints) const;

    // {"providerRawValue", "openAICompatEndpointID"}; the id is left out when absent.
    QJsonObject toJson() const;
    static std::optional<LLMSelection> fromJson(const QJsonObject& object);

    friend bool operator==(const LLMSelection&, const LLMSelection&) = default;
};

size_t qHash(const LLMSelection& s, size_t seed = 0);

}  // namespace tv
