#include "shell/UpdateChecker.h"

#include "platform/net/HttpRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>

#ifndef TALVARON_UPDATE_BASE_URL
#error "TALVARON_UPDATE_BASE_URL is set by the build configuration"
#endif
#ifndef TALVARON_UPDATE_LINK_HOSTS
#define TALVARON_UPDATE_LINK_HOSTS ""
#endif

namespace tv {

// --- Errors

UpdateCheckError UpdateCheckError::badResponse(int status) {
    return {Kind::BadResponse, status, QStringLiteral("Update server returned HTTP %1.").arg(status)};
}
UpdateCheckError UpdateCheckError::emptyVersion() {
    return {Kind::EmptyVersion, 0, QStringLiteral("Update manifest is missing a version.")};
}
UpdateCheckError UpdateCheckError::linkOutsideServer() {
    return {Kind::LinkOutsideServer, 0, QStringLiteral("Update manifest points outside the update server.")};
}
UpdateCheckError UpdateCheckError::decoding(const QString& detail) {
    return {Kind::Decoding, 0, QStringLiteral("Update manifest could not be read: %1.").arg(detail)};
}
UpdateCheckError UpdateCheckError::transport(const QString& description) {
    return {Kind::Transport, 0, description};
}

// --- Manifest

namespace {

// A string member: absent is fine unless required; any other JSON type is not.
bool readString(const QJsonObject& o, const QString& key, bool required, std::optional<QString>& out, QString& error) {
    const auto it = o.constFind(key);
    if (it == o.constEnd()) {
        if (required) error = QStringLiteral("the key \"%1\" is missing").arg(key);
        return !required;
    }
    if (!it->isString()) {
        error = QStringLiteral("\"%1\" is not a string").arg(key);
        return false;
    }
    out = it->toString();
    return true;
}

bool readURL(const QJsonObject& o, const QString& key, bool required, std::optional<QUrl>& out, QString& error) {
    std::optional<QString> text;
    if (!readString(o, key, required, text, error)) return false;
    if (!text) return true;
    const QUrl url(*text, QUrl::StrictMode);
    if (text->isEmpty() || !url.isValid()) {
        error = QStringLiteral("\"%1\" is not a valid URL").arg(key);
        return false;
    }
    out = url;
    return true;
}

}  // namespace

std::variant<UpdateManifest, QString> UpdateManifest::decode(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) return QStringLiteral("the body is not JSON");
    if (!doc.isObject()) return QStringLiteral("the body is not a JSON object");
    const QJsonObject o = doc.object();

    UpdateManifest m;
    QString error;
    std::optional<QString> version;
    std::optional<QUrl> download;
    if (!readString(o, QStringLiteral("version"), true, version, error) ||
        !readString(o, QStringLiteral("build"), false, m.build, error) ||
        !readString(o, QStringLiteral("arch"), false, m.arch, error) ||
        !readString(o, QStringLiteral("minimumSystemVersion"), false, m.minimumSystemVersion, error) ||
        !readString(o, QStringLiteral("publishedAt"), false, m.publishedAt, error) ||
        !readURL(o, QStringLiteral("downloadURL"), true, download, error) ||
        !readURL(o, QStringLiteral("releaseNotesURL"), false, m.releaseNotesURL, error))
        return error;
    m.version = *version;
    m.downloadURL = *download;
    return m;
}

// --- Versions

QList<qint64> UpdateChecker::versionParts(const QString& version) {
    // The first run of characters other than "-": 1.4.2-beta.3 keeps 1.4.2, "-1.2" keeps 1.2.
    qsizetype start = 0;
    while (start < version.size() && version.at(start) == u'-') ++start;
    qsizetype end = start;
    while (end < version.size() && version.at(end) != u'-') ++end;
    QList<qint64> parts;
    for (const QString& piece : version.mid(start, end - start).split(u'.', Qt::SkipEmptyParts)) {
        // An optional sign and decimal digits, nothing else (no spaces); otherwise 0.
        qsizetype i = 0;
        bool negative = false;
        if (piece.at(0) == u'+' || piece.at(0) == u'-') {
            negative = piece.at(0) == u'-';
            i = 1;
        }
        bool valid = i < piece.size();
        qint64 value = 0;
        for (; valid && i < piece.size(); ++i) {
            const QChar c = piece.at(i);
            if (c < u'0' || c > u'9') {
                valid = false;
                break;
            }
            const int digit = c.unicode() - u'0';
            // Accumulate towards the sign so that the most negative value fits.
            if (negative ? value < (std::numeric_limits<qint64>::min() + digit) / 10
                         : value > (std::numeric_limits<qint64>::max() - digit) / 10) {
                valid = false;
                break;
            }
            value = value * 10 + (negative ? -digit : digit);
        }
        parts.append(valid ? value : 0);
    }
    return parts;
}

bool UpdateChecker::isVersion(const QString& candidate, const QString& newerThan) {
    const QList<qint64> a = versionParts(candidate);
    const QList<qint64> b = versionParts(newerThan);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = a.value(i, 0);
        const qint64 y = b.value(i, 0);
        if (x != y) return x > y;
    }
    return false;
}

// --- Check

QUrl UpdateChecker::manifestURL() {
    return QUrl(QStringLiteral(TALVARON_UPDATE_BASE_URL) + QStringLiteral("/latest/manifest.json"));
}

QStringList UpdateChecker::allowedLinkHosts() {
    return QString::fromUtf8(TALVARON_UPDATE_LINK_HOSTS).split(u';', Qt::SkipEmptyParts);
}

void UpdateChecker::check(const QString& currentVersion, const QUrl& manifestURL, QObject* receiver,
                          std::function<void(const UpdateCheckOutcome&)> done, int timeoutMs) {
    HttpRequestOptions options;
    options.method = "GET";
    options.url = manifestURL;
    options.idleTimeoutMs = 10000;
    options.timeoutMs = timeoutMs;
    // The request lives as a child of the receiver: it dies, and never answers, with it.
    auto* request = new HttpRequest(std::move(options), receiver);
    request->start([request, currentVersion, manifestURL, done = std::move(done)](const HttpReply& reply) {
        request->deleteLater();
        if (reply.failure != HttpReply::Failure::None) {
            if (done) done(UpdateCheckError::transport(reply.errorMessage));
            return;
        }
        const std::optional<int> status = reply.isHttpResponse() ? std::optional<int>(reply.status) : std::nullopt;
        if (done) done(evaluate(status, reply.body, currentVersion, manifestURL));
    });
}

UpdateCheckOutcome UpdateChecker::evaluate(std::optional<int> status, const QByteArray& body,
                                           const QString& currentVersion, const QUrl& manifestURL,
                                           const QStringList& extraHosts) {
    if (!status) return UpdateCheckError::badResponse(-1);
    if (*status < 200 || *status > 299) return UpdateCheckError::badResponse(*status);
    auto decoded = UpdateManifest::decode(body);
    if (auto* error = std::get_if<QString>(&decoded)) return UpdateCheckError::decoding(*error);
    const UpdateManifest manifest = std::get<UpdateManifest>(std::move(decoded));
    if (manifest.version.trimmed().isEmpty()) return UpdateCheckError::emptyVersion();

    // One bad manifest must not send the user to any download: the links stay on the update
    // server's scheme and host, or a host the build lists.
    const auto onServer = [&](const QUrl& link) {
        if (link.scheme().compare(manifestURL.scheme(), Qt::CaseInsensitive) != 0) return false;
        const QString host = link.host().toLower();
        if (host.isEmpty()) return false;
        if (host == manifestURL.host().toLower()) return true;
        for (const QString& h : extraHosts)
            if (host == h.trimmed().toLower()) return true;
        return false;
    };
    if (!onServer(manifest.downloadURL) || (manifest.releaseNotesURL && !onServer(*manifest.releaseNotesURL)))
        return UpdateCheckError::linkOutsideServer();

    // The version as received, untrimmed: a leading space makes the first part 0.
    const auto kind = isVersion(manifest.version, currentVersion) ? UpdateCheckResult::Kind::UpdateAvailable
                                                                  : UpdateCheckResult::Kind::UpToDate;
    return UpdateCheckResult{kind, manifest};
}

}  // namespace tv
