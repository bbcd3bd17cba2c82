#include "cloud_asr/SpeechmaticsClient.h"

#include "base/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

SpeechmaticsClient::SpeechmaticsClient() : ServiceClient(serviceWording()) {}

ServiceWording SpeechmaticsClient::serviceWording() {
    return {QStringLiteral("Speechmatics"), QStringLiteral("Speechmatics API key is missing or invalid."),
            QStringLiteral("Speechmatics API key is not configured. Open Preferences > ASR Service.")};
}

QByteArray SpeechmaticsClient::buildStartRecognitionJSON(const Config& config) {
    QJsonObject transcription{{QStringLiteral("language"), config.language},
                              {QStringLiteral("operating_point"), config.operatingPoint},
                              {QStringLiteral("enable_partials"), config.enablePartials}};
    QJsonArray vocab;
    for (const QString& entry : config.additionalVocab) {
        const QString content = entry.trimmed();
        if (!content.isEmpty()) vocab.append(QJsonObject{{QStringLiteral("content"), content}});
    }
    if (!vocab.isEmpty()) transcription.insert(QStringLiteral("additional_vocab"), vocab);
    const QJsonObject message{
        {QStringLiteral("message"), QStringLiteral("StartRecognition")},
        {QStringLiteral("audio_format"), QJsonObject{{QStringLiteral("type"), QStringLiteral("raw")},
                                                     {QStringLiteral("encoding"), QStringLiteral("pcm_s16le")},
                                                     {QStringLiteral("sample_rate"), 16000}}},
        {QStringLiteral("transcription_config"), transcription}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QString SpeechmaticsClient::assembleText(const QJsonObject& message) {
    const QJsonValue results = message.value(QStringLiteral("results"));
    if (!results.isArray()) return {};
    QString text;
    for (const QJsonValue& item : results.toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject result = item.toObject();
        const QJsonValue typeValue = result.value(QStringLiteral("type"));
        const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("word");
        const QJsonValue alternatives = result.value(QStringLiteral("alternatives"));
        if (!alternatives.isArray() || alternatives.toArray().isEmpty()) continue;
        const QJsonValue content = alternatives.toArray().first().toObject().value(QStringLiteral("content"));
        if (!content.isString()) continue;
        if (type != QLatin1String("punctuation") && !text.isEmpty() && !text.back().isSpace())
            text += QLatin1Char(' ');
        text += content.toString();
    }
    return text;
}

QString SpeechmaticsClient::join(const QString& text, const QString& piece) {
    if (piece.isEmpty()) return text;
    static const QString noSpaceBefore = QStringLiteral(".,!?;:)]}");
    const bool space = !text.isEmpty() && !text.back().isSpace() && !piece.front().isSpace() &&
                       !noSpaceBefore.contains(piece.front());
    return space ? text + QLatin1Char(' ') + piece : text + piece;
}

QString SpeechmaticsClient::liveText() const { return join(finalizedText_, currentPartial_); }

WebSocketRequest SpeechmaticsClient::buildRequest() {
    WebSocketRequest request;
    request.url = config_.endpoint;
    const QString key = requestCredential(QStringLiteral("Speechmatics API key"), config_.apiKey);
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}};
    return request;
}

std::optional<WebSocketMessage> SpeechmaticsClient::openingMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, buildStartRecognitionJSON(config_)};
}

std::optional<WebSocketMessage> SpeechmaticsClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text,
                            "{\"message\":\"EndOfStream\",\"last_seq_no\":" + QByteArray::number(audioFramesSent()) +
                                '}'};
}

void SpeechmaticsClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    const QJsonValue typeValue = object->value(QStringLiteral("message"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    if (type == QLatin1String("RecognitionStarted")) {
        acknowledgeStart();
    } else if (type == QLatin1String("AddPartialTranscript")) {
        currentPartial_ = assembleText(*object);
        emitPartial();
    } else if (type == QLatin1String("AddTranscript")) {
        finalizedText_ = join(finalizedText_, assembleText(*object));
        currentPartial_.clear();
        emitPartial();
    } else if (type == QLatin1String("EndOfTranscript")) {
        endWithLiveText();
    } else if (type == QLatin1String("Error")) {
        const QJsonValue code = object->value(QStringLiteral("type"));
        const QJsonValue reason = object->value(QStringLiteral("reason"));
        failWithServerError(code.isString() ? code.toString() : QStringLiteral("unknown"),
                            reason.isString() ? reason.toString() : QStringLiteral("Speechmatics error"));
    } else {
        Logger::info(QStringLiteral("Speechmatics: ignoring unknown event ") + fromService(type, 64));
    }
}

}  // namespace tv
