#include "cloud_asr/SonioxClient.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

SonioxClient::SonioxClient() : ServiceClient(serviceWording()) {}

ServiceWording SonioxClient::serviceWording() {
    return {QStringLiteral("Soniox"), QStringLiteral("Soniox API key is missing or invalid."),
            QStringLiteral("Soniox API key is not configured. Open Preferences > ASR Service.")};
}

QByteArray SonioxClient::buildConfigJSON(const Config& config) {
    QJsonObject object{{QStringLiteral("api_key"), config.apiKey},
                       {QStringLiteral("model"), config.model},
                       {QStringLiteral("audio_format"), QStringLiteral("pcm_s16le")},
                       {QStringLiteral("sample_rate"), config.sampleRate},
                       {QStringLiteral("num_channels"), config.channels},
                       {QStringLiteral("enable_non_final_tokens"), config.enableNonFinalTokens},
                       {QStringLiteral("enable_endpoint_detection"), false},
                       {QStringLiteral("enable_speaker_diarization"), false}};
    if (!config.languageHints.isEmpty())
        object.insert(QStringLiteral("language_hints"), QJsonArray::fromStringList(config.languageHints));
    if (config.context && !config.context->isEmpty()) {
        QStringList terms;
        for (const QString& line : config.context->split(QLatin1Char('\n')))
            if (!line.isEmpty()) terms.append(line);
        if (!terms.isEmpty())
            object.insert(QStringLiteral("context"),
                          QJsonObject{{QStringLiteral("terms"), QJsonArray::fromStringList(terms)}});
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

WebSocketRequest SonioxClient::buildRequest() {
    // Kept as checked: the configuration message carries the same key.
    config_.apiKey = requestCredential(QStringLiteral("Soniox API key"), config_.apiKey);
    WebSocketRequest request;
    request.url = config_.endpoint;
    request.headers = {{"Authorization", "Bearer " + config_.apiKey.toUtf8()}};
    return request;
}

std::optional<WebSocketMessage> SonioxClient::openingMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, buildConfigJSON(config_)};
}

std::optional<WebSocketMessage> SonioxClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, QByteArray()};
}

void SonioxClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    const QJsonValue errorMessage = object->value(QStringLiteral("error_message"));
    if (errorMessage.isString()) {
        const QJsonValue codeValue = object->value(QStringLiteral("error_code"));
        QString code = QStringLiteral("unknown");
        if (codeValue.isString())
            code = codeValue.toString();
        else if (codeValue.isDouble())
            code = QString::number(codeValue.toInteger());
        failWithServerError(code, errorMessage.toString());
        return;
    }
    const QJsonValue tokens = object->value(QStringLiteral("tokens"));
    if (tokens.isArray()) {
        const QJsonArray list = tokens.toArray();
        const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
        if (allObjects) ingestTokens(list);
    }
    if (object->value(QStringLiteral("finished")) == QJsonValue(true)) endWithLiveText();
}

void SonioxClient::ingestTokens(const QJsonArray& tokens) {
    QString finalPiece, partialPiece;
    for (const QJsonValue& v : tokens) {
        const QJsonObject token = v.toObject();
        const QJsonValue textValue = token.value(QStringLiteral("text"));
        const QString text = textValue.isString() ? textValue.toString() : QString();
        if (token.value(QStringLiteral("is_final")) == QJsonValue(true))
            finalPiece += text;
        else
            partialPiece += text;
    }
    finalizedText_ += finalPiece;
    currentPartial_ = partialPiece;
    emitPartial();
}

}  // namespace tv
