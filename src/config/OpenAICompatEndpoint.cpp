#include "config/OpenAICompatEndpoint.h"

#include "config/Uuid.h"

#include <QHashFunctions>

namespace tv {

OpenAICompatEndpoint OpenAICompatEndpoint::make(QString name, QString baseURL, QString apiKey,
                                                QString model) {
    return {QUuid::createUuid(), std::move(name), std::move(baseURL), std::move(apiKey), std::move(model)};
}

QJsonObject OpenAICompatEndpoint::toJson() const {
    return {{QStringLiteral("id"), uuidString(id)},
            {QStringLiteral("name"), name},
            {QStringLiteral("baseURL"), baseURL},
            {QStringLiteral("model"), model}};
}

std::optional<OpenAICompatEndpoint> OpenAICompatEndpoint::fromJson(const QJsonObject& o) {
    const auto id = o.value(QStringLiteral("id"));
    const auto name = o.value(QStringLiteral("name"));
    const auto baseURL = o.value(QStringLiteral("baseURL"));
    const auto model = o.value(QStringLiteral("model"));
    const auto apiKey = o.value(QStringLiteral("apiKey"));
    if (!id.isString() || !name.isString() || !baseURL.isString() || !model.isString()) return std::nullopt;
    if (!apiKey.isUndefined() && !apiKey.isString()) return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    if (!uuid) return std::nullopt;
    return OpenAICompatEndpoint{*uuid, name.toString(), baseURL.toString(), apiKey.toString(),
                                model.toString()};
}

size_t qHash(const OpenAICompatEndpoint& e, size_t seed) {
    return qHashMulti(seed, e.id, e.name, e.baseURL, e.apiKey, e.model);
}

}  // namespace tv
