#include "cloud_asr/CloudStreamingError.h"

#include "base/CredentialText.h"
#include "platform/net/HttpErrorBody.h"

namespace tv {

CloudStreamingError::CloudStreamingError(Kind kind, QString description, QString code, QString message)
    : CloudASRError(std::move(description)), kind_(kind), code_(std::move(code)), message_(std::move(message)) {}

CloudStreamingError CloudStreamingError::sendFailed(const ServiceWording&, const QString& detail) {
    return {Kind::SendFailed, QStringLiteral("Failed to send audio: ") + detail, {}, detail};
}

CloudStreamingError CloudStreamingError::protocol(const ServiceWording& w, const QString& detail) {
    return {Kind::Protocol, w.name + QStringLiteral(" protocol error: ") + detail, {}, detail};
}

CloudStreamingError CloudStreamingError::invalidCredentials(const ServiceWording& w) {
    return {Kind::InvalidCredentials, w.invalidCredentials};
}

CloudStreamingError CloudStreamingError::unusableCredential(const QString& label) {
    return {Kind::UnusableCredential,
            label + QStringLiteral(" contains a line break or another control character. Enter it again in "
                                   "Preferences.")};
}

CloudStreamingError CloudStreamingError::connectionClosed(const ServiceWording& w) {
    return {Kind::ConnectionClosed, w.name + QStringLiteral(" connection closed unexpectedly.")};
}

CloudStreamingError CloudStreamingError::server(const ServiceWording& w, const QString& code, const QString& message) {
    return {Kind::Server, w.name + QLatin1Char(' ') + code + QStringLiteral(": ") + message, code, message};
}

CloudStreamingError CloudStreamingError::transport(const QString& description) {
    return {Kind::Transport, description, {}, description};
}

CloudStreamingError CloudStreamingError::finalResultTimeout(const ServiceWording& w) {
    return {Kind::FinalResultTimeout, w.name + QStringLiteral(" did not send its final result in time.")};
}

CloudStreamingError CloudStreamingError::stalled(const ServiceWording& w) {
    return {Kind::Stalled, w.name + QStringLiteral(" stopped responding.")};
}

CloudStreamingError CloudStreamingError::noAnswer(const ServiceWording& w) {
    return {Kind::NoAnswer, w.name + QStringLiteral(" did not respond.")};
}

CloudStreamingError CloudStreamingError::serverReturned(const ServiceWording& w, const QString& code, const QString& message) {
    return {Kind::ServerReturned, w.name + QStringLiteral(" server error ") + code + QStringLiteral(": ") + message,
            code, message};
}

CloudStreamingError CloudStreamingError::missingCredentials(const ServiceWording& w) {
    return {Kind::MissingCredentials, w.missingCredentials};
}

CloudStreamingError CloudStreamingError::sessionNotStarted(const ServiceWording& w) {
    return {Kind::SessionNotStarted, QStringLiteral("No active ") + w.name + QStringLiteral(" session.")};
}

CloudStreamingError CloudStreamingError::invalidEndpoint(const ServiceWording& w) {
    return {Kind::InvalidEndpoint,
            w.name + QStringLiteral(" Endpoint setting is not a wss:// or ws:// URL with a host. Correct it, or clear "
                                    "it to use the built-in endpoint, in Preferences > ASR Service.")};
}

QString requestCredential(const ServiceWording& w, const QString& label, const QString& value) {
    const std::optional<QString> safe = headerSafeCredential(value);
    if (!safe) throw CloudStreamingError::unusableCredential(label);
    if (safe->isEmpty()) throw CloudStreamingError::invalidCredentials(w);
    return *safe;
}

QString serviceText(QString text, const QStringList& secrets, qsizetype limit) {
    // Blanked before the cut, so that no piece of a secret is left.
    for (const QString& secret : secrets)
        if (!secret.isEmpty()) text.replace(secret, QStringLiteral("[redacted]"));
    return oneLineText(std::move(text), limit);
}

QString unfinishedNotice(const ServiceWording& w) {
    return w.name + QStringLiteral(" did not finish the transcript, so its end may be missing.");
}

const CloudASRError* asCloudError(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const CloudASRError& e) {
        // The exception object lives as long as the exception_ptr that holds it.
        return &e;
    } catch (...) {
        return nullptr;
    }
}

QString describe(const std::exception_ptr& error) {
    if (const CloudASRError* e = asCloudError(error)) return e->description();
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

}  // namespace tv
