#include "cloud_asr/TencentASRClient.h"

#include "cloud_asr/CloudEndpoints.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>

namespace tv {

namespace {

QList<std::pair<QString, QString>> sortedPairs(const TencentASRClient::Config& config, const QDateTime& now,
                                               int nonce, const QString& voiceID) {
    const qint64 timestamp = now.toSecsSinceEpoch();
    QList<std::pair<QString, QString>> pairs{
        {QStringLiteral("engine_model_type"), config.engineModel},
        {QStringLiteral("expired"), QString::number(timestamp + 86400)},
        {QStringLiteral("nonce"), QString::number(nonce)},
        {QStringLiteral("secretid"), config.secretID},
        {QStringLiteral("timestamp"), QString::number(timestamp)},
        {QStringLiteral("voice_format"), QStringLiteral("1")},
        {QStringLiteral("voice_id"), voiceID},
    };
    if (!config.hotwordID.isEmpty()) pairs.append({QStringLiteral("hotword_id"), config.hotwordID});
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

}  // namespace

TencentASRClient::TencentASRClient() : ServiceClient(serviceWording()) {}

ServiceWording TencentASRClient::serviceWording() {
    return {QStringLiteral("Tencent"), QStringLiteral("Tencent credentials are missing or invalid."),
            QStringLiteral("Tencent credentials are not configured. Open Preferences > ASR Service.")};
}

bool TencentASRClient::hasCredentials() const {
    return !config_.appID.isEmpty() && !config_.secretID.isEmpty() && !config_.secretKey.isEmpty();
}

QString TencentASRClient::stringToSign(const Config& config, const QDateTime& now, int nonce, const QString& voiceID) {
    QStringList query;
    for (const auto& [name, value] : sortedPairs(config, now, nonce, voiceID)) query.append(name + '=' + value);
    // Always the built-in host: the service checks the signature against its own name.
    return CloudEndpoints::tencentHost() + QStringLiteral("/asr/v2/") + config.appID + '?' + query.join('&');
}

QString TencentASRClient::signature(const Config& config, const QDateTime& now, int nonce, const QString& voiceID) {
    const QByteArray mac = QMessageAuthenticationCode::hash(stringToSign(config, now, nonce, voiceID).toUtf8(),
                                                            config.secretKey.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(mac.toBase64());
}

QUrl TencentASRClient::buildSignedURL(const Config& config, const QDateTime& now, int nonce, const QString& voiceID) {
    QList<std::pair<QString, QString>> items{{QStringLiteral("signature"), signature(config, now, nonce, voiceID)}};
    items += sortedPairs(config, now, nonce, voiceID);
    QUrl url;
    url.setScheme(config.endpoint.scheme());
    url.setHost(config.endpoint.host());
    url.setPort(config.endpoint.port());
    url.setPath(QStringLiteral("/asr/v2/") + config.appID);
    return withEncodedQuery(url, encodedQuery(items));
}

int TencentASRClient::randomNonce() { return 100000 + int(QRandomGenerator::system()->bounded(900000)); }

WebSocketRequest TencentASRClient::buildRequest() {
    // All three are in the signed text; the checked ones are what gets signed.
    config_.appID = requestCredential(QStringLiteral("Tencent AppID"), config_.appID);
    config_.secretID = requestCredential(QStringLiteral("Tencent SecretId"), config_.secretID);
    config_.secretKey = requestCredential(QStringLiteral("Tencent SecretKey"), config_.secretKey);
    WebSocketRequest request;
    const QString voiceID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.url = buildSignedURL(config_, QDateTime::currentDateTimeUtc(), randomNonce(), voiceID);
    return request;
}

std::optional<WebSocketMessage> TencentASRClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, QByteArrayLiteral(R"({"type":"end"})")};
}

void TencentASRClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    // The service answers a failed check with a non-zero code, as a number or as text.
    const QJsonValue code = object->value(QStringLiteral("code"));
    QString codeText;
    if (code.isDouble() && code.toInteger() != 0)
        codeText = QString::number(code.toInteger());
    else if (code.isString() && code.toString() != QLatin1String("0"))
        codeText = code.toString();
    if (!codeText.isEmpty()) {
        const QJsonValue text = object->value(QStringLiteral("message"));
        failWithServerError(codeText, text.isString() ? text.toString() : QStringLiteral("Tencent error"));
        return;
    }
    acknowledgeStart();
    const QJsonValue result = object->value(QStringLiteral("result"));
    if (result.isObject()) ingestResult(result.toObject());
    const QJsonValue last = object->value(QStringLiteral("final"));
    if (last.isDouble() && last.toInteger() == 1) endWithLiveText();
}

void TencentASRClient::ingestResult(const QJsonObject& result) {
    const QJsonValue textValue = result.value(QStringLiteral("voice_text_str"));
    const QString text = textValue.isString() ? textValue.toString() : QString();
    const QJsonValue slice = result.value(QStringLiteral("slice_type"));
    if (slice.isDouble() && slice.toInteger() == 2) {
        finalizedText_ += text;
        currentPartial_.clear();
    } else {
        currentPartial_ = text;
    }
    emitPartial();
}

}  // namespace tv
