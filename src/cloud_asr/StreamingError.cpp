#include "cloud_asr/StreamingError.h"

namespace tv {

StreamingError::StreamingError(Kind kind, QString description, QString code, QString message)
    : CloudASRError(std::move(description)), kind_(kind), code_(std::move(code)), message_(std::move(message)) {}

StreamingError StreamingError::sendFailed(const ServiceWording&, const QString& detail) {
    return {Kind::SendFailed, QStringLiteral("Failed to send audio: ") + detail, {}, detail};
}

StreamingError StreamingError::protocol(const ServiceWording& w, const QString& detail) {
    return {Kind::Protocol, w.name + QStringLiteral(" protocol error: ") + detail, {}, detail};
}

StreamingError StreamingError::invalidCredentials(const ServiceWording& w) {
    return {Kind::InvalidCredentials, w.invalidCredentials};
}

StreamingError StreamingError::connectionClosed(const ServiceWording& w) {
    return {Kind::ConnectionClosed, w.name + QStringLiteral(" connection closed unexpectedly.")};
}

StreamingError StreamingError::server(const ServiceWording& w, const QString& code, const QString& message) {
    return {Kind::Server, w.name + QLatin1Char(' ') + code + QStringLiteral(": ") + message, code, message};
}

StreamingError StreamingError::transport(const QString& description) {
    return {Kind::Transport, description, {}, description};
}

StreamingError StreamingError::finalResultTimeout(const ServiceWording& w) {
    return {Kind::FinalResultTimeout, w.name + QStringLiteral(" did not send its final result in time.")};
}

StreamingError StreamingError::serverReturned(const ServiceWording& w, const QString& code, const QString& message) {
    return {Kind::ServerReturned, w.name + QStringLiteral(" server error ") + code + QStringLiteral(": ") + message,
            code, message};
}

StreamingError StreamingError::missingCredentials(const ServiceWording& w) {
    return {Kind::MissingCredentials, w.missingCredentials};
}

StreamingError StreamingError::sessionNotStarted(const ServiceWording& w) {
    return {Kind::SessionNotStarted, QStringLiteral("No active ") + w.name + QStringLiteral(" session.")};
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
