#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// A style the user wrote: its own system prompt (prompt overrides do not apply to it).
struct CustomPreset {
    QUuid id;
    QString name;
    QString prompt;
    bool outputsTranslation = false;

    // A new style with a fresh random id.
    static CustomPreset make(QString name, QString prompt, bool outputsTranslation);

    // {"id", "name", "prompt", "outputsTranslation"}; all four are required when decoding.
    QJsonObject toJson() const;
    static std::optional<CustomPreset> fromJson(const QJsonObject& object);

    friend bool operator==(const CustomPreset&, const CustomPreset&) = default;
};

size_t qHash(const CustomPreset& p, size_t seed = 0);

}  // namespace tv
