#include "cloud_asr/IflytekClient.h"

#include "cloud_asr/CloudEndpoints.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace tv {

namespace {

QString stringMember(const QJsonObject& object, const char* name) {
    const QJsonValue v = object.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

// A code given as a number counts by its decimal text, so a numeric error is never read as "0".
QString codeOf(const QJsonObject& object) {
    const QJsonValue v = object.value(QStringLiteral("code"));
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == double(v.toInteger()) ? QString::number(v.toInteger()) : QString::number(d);
    }
    return QStringLiteral("0");
}

}  // namespace

IflytekClient::IflytekClient() : ServiceClient(serviceWording()) {}

ServiceWording IflytekClient::serviceWording() {
    return {QStringLiteral("iFlytek"), QStringLiteral("iFlytek credentials are missing or invalid."),
            QStringLiteral("iFlytek credentials are not configured. Open Preferences > ASR Service.")};
}

QString IflytekClient::signature(const QString& appID, const QString& apiKey, const QString& ts) {
    const QByteArray hex = QCryptographicHash::hash((appID + ts).toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(hex, apiKey.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

QUrl IflytekClient::buildSignedURL(const Config& config, const QDateTime& now) {
    const QString ts = QString::number(now.toSecsSinceEpoch());
    return withEncodedQuery(config.endpoint,
                            encodedQuery({{QStringLiteral("appid"), config.appID},
                                          {QStringLiteral("ts"), ts},
                                          {QStringLiteral("signa"), signature(config.appID, config.apiKey, ts)},
                                          {QStringLiteral("lang"), config.lang}}));
}

QString IflytekClient::extractSentenceText(const QJsonObject& sentence) {
    const QJsonValue rt = sentence.value(QStringLiteral("rt"));
    if (!rt.isArray()) return {};
    QString out;
    for (const QJsonValue& element : rt.toArray()) {
        const QJsonValue ws = element.toObject().value(QStringLiteral("ws"));
        if (!element.isObject() || !ws.isArray()) continue;
        for (const QJsonValue& slot : ws.toArray()) {
            const QJsonValue cw = slot.toObject().value(QStringLiteral("cw"));
            if (!cw.isArray() || cw.toArray().isEmpty()) continue;
            const QJsonValue word = cw.toArray().first().toObject().value(QStringLiteral("w"));
            if (word.isString()) out += word.toString();
        }
    }
    return out;
}

WebSocketRequest IflytekClient::buildRequest() {
    // Both are in the signature.
    config_.appID = requestCredential(QStringLiteral("iFlytek APPID"), config_.appID);
    config_.apiKey = requestCredential(QStringLiteral("iFlytek APIKey"), config_.apiKey);
    WebSocketRequest request;
    request.url = buildSignedURL(config_, QDateTime::currentDateTimeUtc());
    return request;
}

std::optional<WebSocketMessage> IflytekClient::endOfAudioMessage() {
    return WebSocketMessage{WebSocketFrameKind::Text, QByteArrayLiteral(R"({"end": true})")};
}

void IflytekClient::handleMessage(const WebSocketMessage& message) {
    const std::optional<QJsonObject> object = jsonObject(message);
    if (!object) return;
    const QString action = stringMember(*object, "action");
    const QString code = codeOf(*object);
    const bool ok = code == QLatin1String("0");
    if (action == QLatin1String("started") && ok) {
        acknowledgeStart();
    } else if (action == QLatin1String("result") && ok) {
        const QJsonValue data = object->value(QStringLiteral("data"));
        if (data.isString()) ingestResult(data.toString());
    } else if (action == QLatin1String("error") || !ok) {
        // Also "started" with an error: the waiting start fails with it.
        failWithServerError(code, stringMember(*object, "desc"));
    }
}

void IflytekClient::ingestResult(const QString& data) {
    const QJsonObject result = QJsonDocument::fromJson(data.toUtf8()).object();
    const QJsonValue cn = result.value(QStringLiteral("cn"));
    const QJsonValue st = cn.toObject().value(QStringLiteral("st"));
    if (!cn.isObject() || !st.isObject()) return;
    const QJsonObject sentence = st.toObject();
    const QJsonValue type = sentence.value(QStringLiteral("type"));
    const QString text = extractSentenceText(sentence);
    if ((type.isString() ? type.toString() : QStringLiteral("1")) == QLatin1String("0")) {
        finalizedText_ += text;
        currentPartial_.clear();
    } else {
        currentPartial_ = text;
    }
    emitPartial();
}

}  // namespace tv
