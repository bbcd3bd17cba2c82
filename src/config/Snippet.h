#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// A named text the user pastes on demand.
struct Snippet {
    QUuid id;
    QString name;
    QString body;

    static Snippet make(QString name, QString body) {
        return {QUuid::createUuid(), std::move(name), std::move(body)};
    }

    // {"id", "name", "body"}, all required when decoding.
    QJsonObject toJson() const;
    static std::optional<Snippet> fromJson(const QJsonObject& object);

    friend bool operator==(const Snippet&, const Snippet&) = default;
};

}  // namespace tv
