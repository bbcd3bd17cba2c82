#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// One OpenAI-compatible chat-completions endpoint. The API key is a credential: the settings
// store keeps it in the credential store under the endpoint's id, never in the stored list.
struct OpenAICompatEndpoint {
    QUuid id;
    QString name;
    QString baseURL;  // as typed; parsed as a URL when used
    QString apiKey;
    QString model;

    static OpenAICompatEndpoint make(QString name, QString baseURL, QString apiKey, QString model);

    // {"id", "name", "baseURL", "model"}: the key is left out of the stored form.
    QJsonObject toJson() const;
    // "id", "name", "baseURL" and "model" are required; an "apiKey" written by an older
    // version is read into `apiKey` so that the store can move it to the credential store.
    static std::optional<OpenAICompatEndpoint> fromJson(const QJsonObject& object);

    friend bool operator==(const OpenAICompatEndpoint&, const OpenAICompatEndpoint&) = default;
};

size_t qHash(const OpenAICompatEndpoint& e, size_t seed = 0);

}  // namespace tv
