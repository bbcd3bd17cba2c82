#include "cloud_asr/DashScopeClient.h"

#include "base/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace tv {

namespace {

WebSocketMessage textFrame(const QJsonObject& object) {
    return {WebSocketFrameKind::Text, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

}  // namespace

DashScopeClient::DashScopeClient()
    : ServiceClient(serviceWording()), taskID_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {}

ServiceWording DashScopeClient::serviceWording() {
    return {QStringLiteral("DashScope"), QStringLiteral("DashScope API key is missing or invalid."),
            QStringLiteral("DashScope API key is not configured. Open Preferences > ASR Service.")};
}

QJsonObject DashScopeClient::buildRunTaskBody(const Config& config, const QString& taskID) {
    QJsonObject parameters{{QStringLiteral("format"), QStringLiteral("pcm")},
                           {QStringLiteral("sample_rate"), 16000},
                           {QStringLiteral("semantic_punctuation_enabled"), config.enableSemanticPunctuation}};
    if (!config.languageHints.isEmpty())
        parameters.insert(QStringLiteral("language_hints"), QJsonArray::fromStringList(config.languageHints));
    if (!config.vocabularyID.isEmpty()) parameters.insert(QStringLiteral("vocabulary_id"), config.vocabularyID);
    return {{QStringLiteral("header"), QJsonObject{{QStringLiteral("action"), QStringLiteral("run-task")},
                                                   {QStringLiteral("task_id"), taskID},
                                                   {QStringLiteral("streaming"), QStringLiteral("duplex")}}},
            {QStringLiteral("payload"), QJsonObject{{QStringLiteral("task_group"), QStringLiteral("audio")},
                                                    {QStringLiteral("task"), QStringLiteral("asr")},
                                                    {QStringLiteral("function"), QStringLiteral("recognition")},
                                                    {QStringLiteral("model"), config.model},
                                                    {QStringLiteral("parameters"), parameters},
                                                    {QStringLiteral("input"), QJsonObject{}}}}};
}

QJsonObject DashScopeClient::buildFinishTaskBody(const QString& taskID) {
    return {{QStringLiteral("header"), QJsonObject{{QStringLiteral("action"), QStringLiteral("finish-task")},
                                                   {QStringLiteral("task_id"), taskID},
                                                   {QStringLiteral("streaming"), QStringLiteral("duplex")}}},
            {QStringLiteral("payload"), QJsonObject{{QStringLiteral("input"), QJsonObject{}}}}};
}

WebSocketRequest DashScopeClient::buildRequest() {
    WebSocketRequest request;
    request.url = config_.endpoint;
    const QString key = requestCredential(QStringLiteral("DashScope API key"), config_.apiKey);
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()},
                       {"X-DashScope-DataInspection", "disable"}};
    return request;
}

std::optional<WebSocketMessage> DashScopeClient::openingMessage() {
    return textFrame(buildRunTaskBody(config_, taskID_));
}

std::optional<WebSocketMessage> DashScopeClient::endOfAudioMessage() { return textFrame(buildFinishTaskBody(taskID_)); }

QString DashScopeClient::diagnosticSuffix(const WebSocketHandshakeResponse& response) const {
    if (!response.hasHeader("X-Request-Id")) return {};
    return QStringLiteral(" requestId=") + QString::fromUtf8(response.header("X-Request-Id"));
}

void DashScopeClient::handleMessage(const WebSocketMessage& message) {
    if (message.kind == WebSocketFrameKind::Binary) {
        reportTransportError(CloudStreamingError::protocol(wording(), QStringLiteral("unexpected binary frame from server")));
        return;
    }
    const std::optional<QJsonObject> object = jsonObject(message);
    const QJsonValue header = object ? object->value(QStringLiteral("header")) : QJsonValue();
    const QJsonValue eventValue = header.toObject().value(QStringLiteral("event"));
    if (!header.isObject() || !eventValue.isString()) {
        reportTransportError(CloudStreamingError::protocol(wording(), QStringLiteral("malformed event frame")));
        return;
    }
    const QString event = eventValue.toString();
    if (event == QLatin1String("task-started")) {
        acknowledgeStart();
    } else if (event == QLatin1String("result-generated")) {
        handleResultGenerated(*object);
    } else if (event == QLatin1String("task-finished")) {
        acknowledgeStart();
        endWithLiveText();
    } else if (event == QLatin1String("task-failed")) {
        const QJsonObject h = header.toObject();
        const QJsonValue code = h.value(QStringLiteral("error_code"));
        const QJsonValue text = h.value(QStringLiteral("error_message"));
        failWithServerError(code.isString() ? code.toString() : QStringLiteral("unknown"),
                            text.isString() ? text.toString() : QStringLiteral("task-failed"));
    } else {
        Logger::info(QStringLiteral("DashScope: ignoring unknown event ") + fromService(event, 64));
    }
}

void DashScopeClient::handleResultGenerated(const QJsonObject& message) {
    const QJsonValue payload = message.value(QStringLiteral("payload"));
    const QJsonValue output = payload.toObject().value(QStringLiteral("output"));
    const QJsonValue sentenceValue = output.toObject().value(QStringLiteral("sentence"));
    if (!payload.isObject() || !output.isObject() || !sentenceValue.isObject()) return;
    const QJsonObject sentence = sentenceValue.toObject();
    // Keep-alive results carry no text of the dictation.
    if (sentence.value(QStringLiteral("heartbeat")) == QJsonValue(true)) return;
    const QJsonValue textValue = sentence.value(QStringLiteral("text"));
    const QString text = textValue.isString() ? textValue.toString() : QString();
    if (sentence.value(QStringLiteral("sentence_end")) == QJsonValue(true)) {
        finalizedText_ += text;
        currentPartial_.clear();
    } else {
        currentPartial_ = text;
    }
    emitPartial();
}

}  // namespace tv
