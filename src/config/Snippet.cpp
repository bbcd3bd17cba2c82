#include "config/Snippet.h"

#include "config/Uuid.h"

namespace tv {

QJsonObject Snippet::toJson() const {
    return {{QStringLiteral("id"), uuidString(id)},
            {QStringLiteral("name"), name},
            {QStringLiteral("body"), body}};
}

std::optional<Snippet> Snippet::fromJson(const QJsonObject& o) {
    const auto id = o.value(QStringLiteral("id"));
    const auto name = o.value(QStringLiteral("name"));
    const auto body = o.value(QStringLiteral("body"));
    if (!id.isString() || !name.isString() || !body.isString()) return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    if (!uuid) return std::nullopt;
    return Snippet{*uuid, name.toString(), body.toString()};
}

}  // namespace tv
