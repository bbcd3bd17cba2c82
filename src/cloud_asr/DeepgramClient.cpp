#include "cloud_asr/DeepgramClient.h"

#include "base/Logger.h"
#include "cloud_asr/CloudEndpoints.h"

#include <QJsonArray>

namespace tv {

namespace {

QString flag(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

DeepgramClient::DeepgramClient() : ServiceClient(serviceWording()) {}

ServiceWording DeepgramClient::serviceWording() {
    return {QStringLiteral("Deepgram"), QStringLiteral("Deepgram API key is missing or invalid."),
            QStringLiteral("Deepgram API key is not configured. Open Preferences > ASR Service.")};
}

QUrl DeepgramClient::buildEndpointURL(const Config& config) {
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QString::number(config.sampleRate)},
        {QStringLiteral("channels"), QString::number(config.channels)},
        {QStringLiteral("model"), config.model},
        {QStringLiteral("punctuate"), flag(config.punctuate)},
        {QStringLiteral("smart_format"), flag(config.smartFormat)},
        {QStringLiteral("interim_results"), flag(config.interimResults)},
    };
    if (config.language && !config.language->isEmpty()) items.append({QStringLiteral("language"), *config.language});
    for (const QString& keyword : config.keywords)
        if (!keyword.isEmpty()) items.append({QStringLiteral("keywords"), keyword});
    return withEncodedQuery(config.endpoint, encodedQuery(items));
}

QString DeepgramClient::join(const QString& text, const QString& piece) {
    if (text.isEmpty()) return piece;
    if (piece.isEmpty()) return text;
    if (text.back().isSpace()) return text + piece;
    return text + QLatin1Char(' ') + piece;
}

WebSocketRequest DeepgramClient::buildRequest() {
    WebSocketRequest request;
    request.url = buildEndpointURL(config_);
    const QString key = requestCredential(QStringLiteral("Deepgram API key"), config_.apiKey);
    request.headers = {{"Authorization", "Token " + key.toUtf8()}};
    return request;
}

std::optional<WebSocketMessage> DeepgramClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, QByteArrayLiteral(R"({"type":"CloseStream"})")};
}

QString DeepgramClient::diagnosticSuffix(const WebSocketHandshakeResponse& response) const {
    QString out;
    if (response.hasHeader("dg-request-id"))
        out += QStringLiteral(" requestId=") + QString::fromUtf8(response.header("dg-request-id"));
    // A refusal's reason ("Invalid credentials.") is only in this header.
    if (response.hasHeader("dg-error"))
        out += QStringLiteral(": ") + QString::fromUtf8(response.header("dg-error"));
    return out;
}

void DeepgramClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    const QJsonValue typeValue = object->value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    if (type == QLatin1String("Results")) {
        handleResults(*object);
    } else if (type == QLatin1String("Metadata") || type == QLatin1String("UtteranceEnd") ||
               type == QLatin1String("SpeechStarted")) {
        // nothing to show
    } else if (type == QLatin1String("Error")) {
        const QJsonValue code = object->value(QStringLiteral("code"));
        const QJsonValue text = object->value(QStringLiteral("message"));
        const QJsonValue description = object->value(QStringLiteral("description"));
        failWithServerError(code.isString() ? code.toString() : QStringLiteral("unknown"),
                            text.isString()          ? text.toString()
                            : description.isString() ? description.toString()
                                                     : QStringLiteral("Deepgram error"));
    } else {
        Logger::info(QStringLiteral("Deepgram: ignoring unknown event ") + fromService(type, 64));
    }
}

void DeepgramClient::handleResults(const QJsonObject& results) {
    const QJsonValue channel = results.value(QStringLiteral("channel"));
    if (!channel.isObject()) return;
    const QJsonValue alternatives = channel.toObject().value(QStringLiteral("alternatives"));
    if (!alternatives.isArray()) return;
    const QJsonArray list = alternatives.toArray();
    if (list.isEmpty() || !std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return;
    const QJsonValue transcriptValue = list.first().toObject().value(QStringLiteral("transcript"));
    const QString transcript = transcriptValue.isString() ? transcriptValue.toString() : QString();
    if (results.value(QStringLiteral("is_final")) == QJsonValue(true)) {
        if (!transcript.isEmpty()) finalizedText_ = join(finalizedText_, transcript);
        currentPartial_.clear();
    } else {
        currentPartial_ = transcript;
    }
    emitPartial();
}

}  // namespace tv
