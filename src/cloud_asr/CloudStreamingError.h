#pragma once

#include "base/CloudASRBackend.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace tv {

// The texts a cloud speech service's backend and client show, by service.
struct ServiceWording {
    QString name;                // "Speechmatics"
    QString invalidCredentials;  // the client's: "Speechmatics API key is missing or invalid."
    QString missingCredentials;  // the backend's: "... is not configured. Open Preferences > ASR Service."
};

// Every failure of the cloud speech path: the client's errors, the service's error messages and
// the backend's own. `description()` is the sentence the user sees.
class CloudStreamingError : public CloudASRError {
public:
    enum class Kind {
        // client
        SendFailed,          // "Failed to send audio: " + detail
        Protocol,            // name + " protocol error: " + detail
        InvalidCredentials,  // wording.invalidCredentials
        UnusableCredential,  // label + " contains a line break or another control character. ..."
        ConnectionClosed,    // name + " connection closed unexpectedly.": cancel(), or no connection
        Server,              // name + " " + code + ": " + message (the session's failure)
        Transport,           // the transport's own sentence
        FinalResultTimeout,  // name + " did not send its final result in time."
        Stalled,             // name + " stopped responding.": nothing came back or nothing could be written
        NoAnswer,            // name + " did not respond.": the connection was never answered
        // backend
        ServerReturned,      // name + " server error " + code + ": " + message (through onError)
        MissingCredentials,  // wording.missingCredentials
        SessionNotStarted,   // "No active " + name + " session."
        InvalidEndpoint,     // name + " Endpoint setting is not a wss:// or ws:// URL ..."
    };

    static CloudStreamingError sendFailed(const ServiceWording& w, const QString& detail);
    static CloudStreamingError protocol(const ServiceWording& w, const QString& detail);
    static CloudStreamingError invalidCredentials(const ServiceWording& w);
    // A credential that cannot go into a header or a signature; `label` names it ("Soniox API key").
    static CloudStreamingError unusableCredential(const QString& label);
    static CloudStreamingError connectionClosed(const ServiceWording& w);
    static CloudStreamingError server(const ServiceWording& w, const QString& code, const QString& message);
    static CloudStreamingError transport(const QString& description);
    static CloudStreamingError finalResultTimeout(const ServiceWording& w);
    static CloudStreamingError stalled(const ServiceWording& w);
    static CloudStreamingError noAnswer(const ServiceWording& w);
    static CloudStreamingError serverReturned(const ServiceWording& w, const QString& code, const QString& message);
    static CloudStreamingError missingCredentials(const ServiceWording& w);
    static CloudStreamingError sessionNotStarted(const ServiceWording& w);
    // The service's endpoint setting holds something that is not a WebSocket URL with a host.
    static CloudStreamingError invalidEndpoint(const ServiceWording& w);

    Kind kind() const { return kind_; }
    // Server and ServerReturned: the service's code and message. Protocol, SendFailed: the detail.
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }

private:
    CloudStreamingError(Kind kind, QString description, QString code = {}, QString message = {});
    Kind kind_;
    QString code_;
    QString message_;
};

// `value` as it goes into an upgrade header or a signature: blanks around it trimmed. Throws
// invalidCredentials when nothing is left, and unusableCredential(label) when a control character
// stays inside (a pasted CR/LF would start a header of its own).
QString requestCredential(const ServiceWording& w, const QString& label, const QString& value);

// A text from a service (its error message, a close reason, a header) as it may go into the log
// and the menu: each secret blanked, control characters and line breaks made blanks, and cut to
// `limit` characters.
QString serviceText(QString text, const QStringList& secrets, qsizetype limit = 200);

// The sentence the tray shows for a dictation that ended with the text so far.
QString unfinishedNotice(const ServiceWording& w);

inline std::exception_ptr errorPtr(const CloudStreamingError& e) { return std::make_exception_ptr(e); }

// The CloudASRError an exception pointer holds; null for none or another exception.
const CloudASRError* asCloudError(const std::exception_ptr& error);
// Its description, or a generic sentence.
QString describe(const std::exception_ptr& error);

}  // namespace tv
