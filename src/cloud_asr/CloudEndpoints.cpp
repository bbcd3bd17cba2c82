#include "cloud_asr/CloudEndpoints.h"

namespace tv {

namespace CloudEndpoints {

QUrl speechmatics() { return QUrl(QStringLiteral("wss://eu.rt.speechmatics.com/v2")); }
QUrl soniox() { return QUrl(QStringLiteral("wss://stt-rt.soniox.com/transcribe-websocket")); }
QString tencentHost() { return QStringLiteral("asr.cloud.tencent.com"); }
QUrl tencent() { return QUrl(QStringLiteral("wss://") + tencentHost()); }
QUrl volcengine(VolcengineMode mode) { return endpoint(mode); }
QUrl assemblyAI() { return QUrl(QStringLiteral("wss://streaming.assemblyai.com/v3/ws")); }
QString assemblyAISpeechModel() { return QStringLiteral("universal-streaming-english"); }
QUrl deepgram() { return QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen")); }
QUrl dashscope() { return QUrl(QStringLiteral("wss://dashscope.aliyuncs.com/api-ws/v1/inference/")); }
QUrl iflytek() { return QUrl(QStringLiteral("wss://rtasr.xfyun.cn/v1/ws")); }

QString overrideVariable(Provider provider) {
    return QStringLiteral("TALVARON_ENDPOINT_") + rawValue(provider).toUpper();
}

QUrl withOverride(Provider provider, QUrl builtIn) {
    const QString value = qEnvironmentVariable(overrideVariable(provider).toLatin1().constData());
    if (value.isEmpty()) return builtIn;
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return builtIn;
    builtIn.setScheme(scheme);
    builtIn.setHost(url.host());
    builtIn.setPort(url.port());
    return builtIn;
}

}  // namespace CloudEndpoints

QByteArray percentEncoded(const QString& text) { return text.toUtf8().toPercentEncoding(); }

QByteArray encodedQuery(const QList<std::pair<QString, QString>>& items) {
    QByteArray out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty()) out += '&';
        out += percentEncoded(name) + '=' + percentEncoded(value);
    }
    return out;
}

QUrl withEncodedQuery(QUrl url, const QByteArray& query) {
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

}  // namespace tv
