#include "config/EndpointURL.h"

#include <QStringList>

namespace tv {

namespace {

QString secureScheme(EndpointKind kind) {
    return kind == EndpointKind::WebSocket ? QStringLiteral("wss") : QStringLiteral("https");
}

QString plainScheme(EndpointKind kind) {
    return kind == EndpointKind::WebSocket ? QStringLiteral("ws") : QStringLiteral("http");
}

bool isLoopbackIPv4(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        if (!ok || value < 0 || value > 255 || part.isEmpty() || part.size() > 3) return false;
    }
    return parts.first() == QLatin1String("127");
}

}  // namespace

std::optional<QUrl> parseEndpointURL(const QString& typed, EndpointKind kind) {
    const QUrl url(typed.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != secureScheme(kind) && scheme != plainScheme(kind)))
        return std::nullopt;
    return url;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    if (host == QLatin1String("::1") || host == QLatin1String("[::1]")) return true;
    return isLoopbackIPv4(host);
}

QString endpointFieldNote(const QString& typed, EndpointKind kind) {
    if (typed.trimmed().isEmpty()) return {};
    const std::optional<QUrl> url = parseEndpointURL(typed, kind);
    const QString secure = secureScheme(kind) + QStringLiteral("://");
    const QString plain = plainScheme(kind) + QStringLiteral("://");
    if (!url) return QStringLiteral("Not a %1 or %2 URL with a host.").arg(secure, plain);
    if (url->scheme().toLower() == plainScheme(kind) && !isLoopbackHost(url->host())) {
        const QString what = kind == EndpointKind::WebSocket ? QStringLiteral("the audio, the text and the key")
                                                             : QStringLiteral("the text and the key");
        const QString article = kind == EndpointKind::WebSocket ? QStringLiteral("A") : QStringLiteral("An");
        return QStringLiteral("%1 %2 address sends %3 unencrypted. Use %4 unless the host is this machine.")
            .arg(article, plain, what, secure);
    }
    return {};
}

}  // namespace tv
