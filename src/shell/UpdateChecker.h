#pragma once

#include "base/DescribedError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

namespace tv {

// The release manifest: {"version", "downloadURL"} required, the rest optional; other keys
// are ignored.
struct UpdateManifest {
    QString version;
    std::optional<QString> build;
    std::optional<QString> arch;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> publishedAt;
    QUrl downloadURL;
    std::optional<QUrl> releaseNotesURL;

    // A missing required key, a value of the wrong type or a link that is not a URL fails,
    // with what was wrong.
    static std::variant<UpdateManifest, QString> decode(const QByteArray& json);

    friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

struct UpdateCheckResult {
    enum class Kind { UpToDate, UpdateAvailable };
    Kind kind;
    UpdateManifest manifest;

    friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

class UpdateCheckError : public DescribedError {
public:
    enum class Kind {
        BadResponse,       // an HTTP status outside 200...299, or -1 for no HTTP response
        EmptyVersion,
        LinkOutsideServer, // a link of the manifest names another scheme or host
        Decoding,          // the body is no manifest
        Transport,         // no connection, time-out, TLS
    };

    static UpdateCheckError badResponse(int status);
    static UpdateCheckError emptyVersion();
    static UpdateCheckError linkOutsideServer();
    static UpdateCheckError decoding(const QString& detail);
    static UpdateCheckError transport(const QString& description);

    Kind kind() const { return kind_; }
    int status() const { return status_; }

private:
    UpdateCheckError(Kind kind, int status, QString description)
        : DescribedError(std::move(description)), kind_(kind), status_(status) {}
    Kind kind_;
    int status_;
};

using UpdateCheckOutcome = std::variant<UpdateCheckResult, UpdateCheckError>;

// Is a newer version published? One request on demand, nothing in the background, nothing
// downloaded. Stateless.
class UpdateChecker {
public:
    // The configured update base (https, fixed when the build is configured) +
    // "/latest/manifest.json".
    static QUrl manifestURL();
    // Other hosts the build allows the manifest's links to name (a separate download host).
    static QStringList allowedLinkHosts();

    static constexpr int kTimeoutMs = 30'000;

    // GET without caches or extra headers, given up after 10 s without progress or `timeoutMs`
    // in all (a server that drips its answer). `done` runs once on the GUI thread, never after
    // `receiver` is destroyed. Nothing runs in the background.
    static void check(const QString& currentVersion, const QUrl& manifestURL, QObject* receiver,
                      std::function<void(const UpdateCheckOutcome&)> done, int timeoutMs = kTimeoutMs);

    // What a response means; `status` is none when the answer was no HTTP response.
    static UpdateCheckOutcome evaluate(std::optional<int> status, const QByteArray& body,
                                       const QString& currentVersion, const QUrl& manifestURL,
                                       const QStringList& extraHosts = allowedLinkHosts());

    // Dotted numbers, compared part by part (missing parts are 0); a "-" suffix is ignored and
    // a part that is no integer counts as 0.
    static bool isVersion(const QString& candidate, const QString& newerThan);
    static QList<qint64> versionParts(const QString& version);
};

}  // namespace tv
