#include "cloud_asr/VolcengineClient.h"

#include "base/Logger.h"
#include "cloud_asr/GzipCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace tv {

namespace {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

VolcengineClient::VolcengineClient() : ServiceClient(serviceWording()) {}

ServiceWording VolcengineClient::serviceWording() {
    return {QStringLiteral("Volcengine"), QStringLiteral("Volcengine credentials are missing or invalid."),
            QStringLiteral("Volcengine credentials are not configured. Open Preferences > ASR Service.")};
}

QByteArray VolcengineClient::buildRequestJSON(const Config& config, const QString& uid) {
    QJsonObject audio{{QStringLiteral("format"), QStringLiteral("pcm")}, {QStringLiteral("codec"), QStringLiteral("raw")},
                      {QStringLiteral("rate"), 16000},                   {QStringLiteral("bits"), 16},
                      {QStringLiteral("channel"), 1}};
    if (config.language && !config.language->isEmpty() &&
        config.endpoint.toString().contains(QLatin1String("bigmodel_nostream")))
        audio.insert(QStringLiteral("language"), *config.language);
    QJsonObject request{{QStringLiteral("model_name"), QStringLiteral("bigmodel")},
                        {QStringLiteral("enable_itn"), true},
                        {QStringLiteral("enable_punc"), true},
                        {QStringLiteral("show_utterances"), config.showUtterances}};
    if (config.enableRescoring) request.insert(QStringLiteral("enable_nonstream"), true);
    if (!config.hotWords.isEmpty()) {
        QJsonArray words;
        for (const QString& w : config.hotWords) words.append(QJsonObject{{QStringLiteral("word"), w}});
        const QByteArray context =
            QJsonDocument(QJsonObject{{QStringLiteral("hotwords"), words}}).toJson(QJsonDocument::Compact);
        request.insert(QStringLiteral("corpus"), QJsonObject{{QStringLiteral("context"), QString::fromUtf8(context)}});
    }
    const QJsonObject object{{QStringLiteral("user"), QJsonObject{{QStringLiteral("uid"), uid}}},
                             {QStringLiteral("audio"), audio},
                             {QStringLiteral("request"), request}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

WebSocketRequest VolcengineClient::buildRequest() {
    WebSocketRequest request;
    request.url = config_.endpoint;
    const QString appID = requestCredential(QStringLiteral("Volcengine App ID"), config_.appID);
    const QString token =
        requestCredential(QStringLiteral("Volcengine Access Key"), config_.accessToken);
    request.headers = {{"X-Api-App-Key", appID.toUtf8()},
                       {"X-Api-Access-Key", token.toUtf8()},
                       {"X-Api-Resource-Id", config_.resourceID.toUtf8()},
                       {"X-Api-Connect-Id", newUuid().toLatin1()}};
    return request;
}

std::optional<WebSocketMessage> VolcengineClient::openingMessage() {
    const QString uid = QStringLiteral("talvaron-") + newUuid().left(8);
    try {
        return WebSocketMessage{WebSocketFrameKind::Binary,
                                VolcFrame::encodeFrame(VolcFrame::MessageType::FullClientRequest, 0,
                                                       VolcFrame::Serialization::Json, VolcFrame::Compression::Gzip,
                                                       buildRequestJSON(config_, uid))};
    } catch (const GzipCodec::Failure&) {
        throw CloudStreamingError::protocol(wording(), QStringLiteral("could not compress the request"));
    }
}

QList<WebSocketMessage> VolcengineClient::audioFrames(const QByteArray& pcm, bool isLast) {
    // Every block is one frame, the last one flagged, even when it is empty.
    try {
        return {{WebSocketFrameKind::Binary,
                 VolcFrame::encodeFrame(VolcFrame::MessageType::AudioOnlyRequest, isLast ? VolcFrame::kLastPacket : 0,
                                        VolcFrame::Serialization::Raw, VolcFrame::Compression::Gzip, pcm)}};
    } catch (const GzipCodec::Failure&) {
        throw CloudStreamingError::protocol(wording(), QStringLiteral("could not compress the audio"));
    }
}

QString VolcengineClient::diagnosticSuffix(const WebSocketHandshakeResponse& response) const {
    if (!response.hasHeader("X-Tt-Logid")) return {};
    return QStringLiteral(" logid=") + QString::fromLatin1(response.header("X-Tt-Logid"));
}

void VolcengineClient::handleMessage(const WebSocketMessage& message) {
    if (message.kind == WebSocketFrameKind::Text) {
        reportTransportError(CloudStreamingError::protocol(wording(), QStringLiteral("unexpected text frame")));
        return;
    }
    const QByteArray& bytes = message.data;
    if (bytes.size() < 4) {
        Logger::info(QStringLiteral("[volcengine] ignored short frame (%1 bytes)").arg(bytes.size()));
        return;
    }
    VolcFrame::DecodedFrame frame;
    try {
        frame = VolcFrame::decodeFrame(bytes);
    } catch (const VolcFrame::DecodeError& e) {
        // Only the length: the frame's bytes may hold what the user said.
        Logger::error(QStringLiteral("[volcengine] decode failed (%1 bytes): %2")
                          .arg(bytes.size())
                          .arg(e.description()));
        reportTransportError(CloudStreamingError::transport(e.description()));
        return;
    }
    handleDecoded(frame);
}

void VolcengineClient::handleDecoded(const VolcFrame::DecodedFrame& frame) {
    if (frame.messageType == VolcFrame::MessageType::ServerError) {
        const VolcFrame::ServerErrorPayload error = VolcFrame::parseServerError(frame);
        failWithServerError(QString::number(error.code), error.message);
        return;
    }
    acknowledgeStart();
    if (frame.messageType != VolcFrame::MessageType::FullServerResponse) return;
    const QJsonDocument doc = QJsonDocument::fromJson(frame.payload);
    if (!doc.isObject()) return;
    const QJsonValue result = doc.object().value(QStringLiteral("result"));
    if (!result.isObject()) return;
    const QJsonValue text = result.toObject().value(QStringLiteral("text"));
    if (text.isString()) {
        latestText_ = text.toString();
        emitPartial();
    }
    if (frame.flags & VolcFrame::kLastPacket) endWithLiveText();
}

}  // namespace tv
