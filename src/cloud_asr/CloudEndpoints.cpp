#include "cloud_asr/CloudEndpoints.h"

#include "config/EndpointURL.h"

#include <QStringList>

#include <optional>

namespace tv {

namespace CloudEndpoints {

namespace {

// The providers whose speech goes over a WebSocket: the ones an override can point elsewhere.
constexpr Provider kStreamingServices[] = {Provider::Speechmatics, Provider::Soniox,     Provider::Tencent,
                                           Provider::Volcengine,   Provider::AssemblyAI, Provider::Deepgram,
                                           Provider::Dashscope,    Provider::Iflytek};


// What the variable asks for: none when unset; the origin to use, or why it is ignored.
struct OverrideReading {
    std::optional<QUrl> origin;  // scheme, host and port only
    QString ignoredBecause;
};

std::optional<OverrideReading> readOverride(Provider provider) {
    const QString value = qEnvironmentVariable(overrideVariable(provider).toLatin1().constData());
    if (value.isEmpty()) return std::nullopt;
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")))
        return OverrideReading{std::nullopt, QStringLiteral("not a ws:// or wss:// URL with a host")};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    if (scheme == QLatin1String("ws") && !isLoopbackHost(url.host()))
        return OverrideReading{std::nullopt,
                               origin.toString() + QStringLiteral(": ws:// only to a loopback host")};
    return OverrideReading{origin, {}};
}

}  // namespace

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

std::optional<QUrl> speechmaticsFor(const QString& setting) {
    if (setting.trimmed().isEmpty()) return withOverride(Provider::Speechmatics, speechmatics());
    return parseEndpointURL(setting, EndpointKind::WebSocket);
}

QString consoleHost(Provider provider) {
    switch (provider) {
        case Provider::Dashscope: return QStringLiteral("bailian.console.aliyun.com");
        case Provider::Deepgram: return QStringLiteral("console.deepgram.com");
        case Provider::Soniox: return QStringLiteral("console.soniox.com");
        case Provider::Tencent: return QStringLiteral("console.cloud.tencent.com");
        case Provider::AssemblyAI: return QStringLiteral("www.assemblyai.com");
        case Provider::Iflytek: return QStringLiteral("console.xfyun.cn");
        case Provider::Speechmatics: return QStringLiteral("portal.speechmatics.com");
        default: return {};
    }
}

QString speechHost(Provider provider) {
    switch (provider) {
        case Provider::Volcengine: return withOverride(provider, volcengine(VolcengineMode::Faithful)).host();
        case Provider::Dashscope: return withOverride(provider, dashscope()).host();
        case Provider::Deepgram: return withOverride(provider, deepgram()).host();
        case Provider::Soniox: return withOverride(provider, soniox()).host();
        case Provider::Tencent: return withOverride(provider, tencent()).host();
        case Provider::AssemblyAI: return withOverride(provider, assemblyAI()).host();
        case Provider::Iflytek: return withOverride(provider, iflytek()).host();
        case Provider::Speechmatics: return withOverride(provider, speechmatics()).host();
        default: return {};
    }
}

QString overrideVariable(Provider provider) {
    return QStringLiteral("TALVARON_ENDPOINT_") + rawValue(provider).toUpper();
}

QUrl withOverride(Provider provider, QUrl builtIn) {
    const std::optional<OverrideReading> reading = readOverride(provider);
    if (!reading || !reading->origin) return builtIn;
    builtIn.setScheme(reading->origin->scheme());
    builtIn.setHost(reading->origin->host());
    builtIn.setPort(reading->origin->port());
    return builtIn;
}

QString overridesLogLine() {
    QStringList inEffect, ignored;
    for (Provider provider : kStreamingServices) {
        const std::optional<OverrideReading> reading = readOverride(provider);
        if (!reading) continue;
        const QString name = overrideVariable(provider);
        if (reading->origin)
            inEffect.append(name + QStringLiteral(" -> ") + reading->origin->toString());
        else
            ignored.append(name + QStringLiteral(" (") + reading->ignoredBecause + QLatin1Char(')'));
    }
    if (inEffect.isEmpty() && ignored.isEmpty()) return {};
    QString line = QStringLiteral("Speech endpoint overrides in effect: ");
    line += inEffect.isEmpty() ? QStringLiteral("none") : inEffect.join(QStringLiteral(", "));
    if (!ignored.isEmpty()) line += QStringLiteral("; ignored: ") + ignored.join(QStringLiteral(", "));
    return line;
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
