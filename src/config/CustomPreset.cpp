#include "config/CustomPreset.h"

#include "config/Uuid.h"

#include <QHashFunctions>

namespace tv {

CustomPreset CustomPreset::make(QString name, QString prompt, bool outputsTranslation) {
    return {QUuid::createUuid(), std::move(name), std::move(prompt), outputsTranslation};
}

QJsonObject CustomPreset::toJson() const {
    return {{QStringLiteral("id"), uuidString(id)},
            {QStringLiteral("name"), name},
            {QStringLiteral("prompt"), prompt},
            {QStringLiteral("outputsTranslation"), outputsTranslation}};
}

std::optional<CustomPreset> CustomPreset::fromJson(const QJsonObject& o) {
    const auto id = o.value(QStringLiteral("id"));
    const auto name = o.value(QStringLiteral("name"));
    const auto prompt = o.value(QStringLiteral("prompt"));
    const auto translation = o.value(QStringLiteral("outputsTranslation"));
    if (!id.isString() || !name.isString() || !prompt.isString() || !translation.isBool())
        return std::nullopt;
    const auto uuid = parseUuid(id.toString());
    if (!uuid) return std::nullopt;
    return CustomPreset{*uuid, name.toString(), prompt.toString(), translation.toBool()};
}

size_t qHash(const CustomPreset& p, size_t seed) {
    return qHashMulti(seed, p.id, p.name, p.prompt, p.outputsTranslation);
}

}  // namespace tv
