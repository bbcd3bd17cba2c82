#include "cloud_asr/AssemblyAIClient.h"

#include "base/Logger.h"
#include "cloud_asr/CloudEndpoints.h"

namespace tv {

AssemblyAIClient::AssemblyAIClient() : ServiceClient(serviceWording()) {}

ServiceWording AssemblyAIClient::serviceWording() {
    return {QStringLiteral("AssemblyAI"), QStringLiteral("AssemblyAI API key is missing or invalid."),
            QStringLiteral("AssemblyAI API key is not configured. Open Preferences > ASR Service.")};
}

QUrl AssemblyAIClient::buildEndpointURL(const Config& config) {
    const QString model = config.speechModel.isEmpty() ? CloudEndpoints::assemblyAISpeechModel() : config.speechModel;
    return withEncodedQuery(config.endpoint,
                            encodedQuery({{QStringLiteral("sample_rate"), QString::number(config.sampleRate)},
                                          {QStringLiteral("format_turns"),
                                           config.formatTurns ? QStringLiteral("true") : QStringLiteral("false")},
                                          {QStringLiteral("speech_model"), model}}));
}

WebSocketRequest AssemblyAIClient::buildRequest() {
    WebSocketRequest request;
    request.url = buildEndpointURL(config_);
    request.headers = {
        {"Authorization",
         requestCredential(QStringLiteral("AssemblyAI API key"), config_.apiKey).toUtf8()}};
    return request;
}

QList<WebSocketMessage> AssemblyAIClient::audioFrames(const QByteArray& pcm, bool isLast) {
    if (pcm.isEmpty()) return {};
    QByteArray data = pcm;
    const qsizetype minimum = qsizetype(kMinimumSamplesPerMessage) * 2;
    if (isLast && data.size() < minimum) data.append(minimum - data.size(), '\0');
    return {{WebSocketFrameKind::Binary, data}};
}

std::optional<WebSocketMessage> AssemblyAIClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, QByteArrayLiteral(R"({"type":"Terminate"})")};
}

void AssemblyAIClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    const QJsonValue typeValue = object->value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    if (type == QLatin1String("Begin")) {
        acknowledgeStart();
    } else if (type == QLatin1String("Turn")) {
        handleTurn(*object);
    } else if (type == QLatin1String("Termination")) {
        endWithLiveText();
    } else if (type == QLatin1String("Error")) {
        const QJsonValue code = object->value(QStringLiteral("error_code"));
        QString codeText = QStringLiteral("unknown");
        if (code.isString())
            codeText = code.toString();
        else if (code.isDouble())
            codeText = QString::number(code.toInteger());  // the service sends a number
        const QJsonValue error = object->value(QStringLiteral("error"));
        const QJsonValue text = object->value(QStringLiteral("message"));
        failWithServerError(codeText, error.isString()  ? error.toString()
                                      : text.isString() ? text.toString()
                                                        : QStringLiteral("AssemblyAI error"));
    } else {
        Logger::info(QStringLiteral("AssemblyAI: ignoring unknown event ") + fromService(type, 64));
    }
}

void AssemblyAIClient::handleTurn(const QJsonObject& turn) {
    const QJsonValue orderValue = turn.value(QStringLiteral("turn_order"));
    const qint64 order = orderValue.isDouble() && orderValue.toDouble() == double(orderValue.toInteger())
                             ? orderValue.toInteger()
                             : 0;
    const QJsonValue transcriptValue = turn.value(QStringLiteral("transcript"));
    const QString transcript = transcriptValue.isString() ? transcriptValue.toString() : QString();
    const bool endOfTurn = turn.value(QStringLiteral("end_of_turn")) == QJsonValue(true);
    const bool formatted = turn.value(QStringLiteral("turn_is_formatted")) == QJsonValue(true);
    if (!endOfTurn) {
        currentPartial_ = transcript;
        currentPartialTurn_ = order;
    } else {
        if (formatted || !finalizedTurns_.contains(order)) finalizedTurns_[order] = transcript;
        if (currentPartialTurn_ == order) {
            currentPartial_.clear();
            currentPartialTurn_.reset();
        }
    }
    emitPartial();
}

QString AssemblyAIClient::liveText() const {
    QStringList turns;
    for (const auto& [order, text] : finalizedTurns_) turns.append(text);
    const QString joined = turns.join(QLatin1Char(' '));
    if (currentPartial_.isEmpty()) return joined;
    if (joined.isEmpty()) return currentPartial_;
    return joined + QLatin1Char(' ') + currentPartial_;
}

}  // namespace tv
