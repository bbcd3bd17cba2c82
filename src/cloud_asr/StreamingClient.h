#pragma once

#include "cloud_asr/CloudStreamingError.h"
#include "platform/net/WebSocketConnection.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPromise>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace tv {

// What a client tells its owner, on the GUI thread, in the order of the messages behind it.
struct StreamingEvent {
    enum class Kind { Partial, Final, ServerError, TransportError };
    Kind kind = Kind::Partial;
    QString text;             // Partial: the whole live text; Final: the final text
    QString code;             // ServerError
    QString message;          // ServerError
    std::exception_ptr error; // TransportError: a CloudASRError
};

struct StreamingTimeouts {
    // From the connection's start to the service's acknowledgement.
    std::chrono::milliseconds start{60000};
    // From the end of audio to the final result.
    std::chrono::milliseconds finalResult{15000};
    // Once open: nothing received (pings answered count) or a frame not written for this long
    // fails the connection as stalled.
    std::chrono::milliseconds idle{60000};
    // From the owner's stop (the backend's finish()) to the session's end, whatever the service
    // does: the dictation never waits longer than this for it.
    std::chrono::milliseconds afterStop{15000};
};

// One WebSocket session with a cloud speech service, for one dictation or one connection test:
// the machinery every service's client shares. A service's client derives from it, holds its
// Config, and fills in the hooks below; everything else (waiting for the acknowledgement, one
// terminal outcome, the end of audio, the deadlines, cancellation) happens here.
//
// GUI thread only. Always owned by a std::shared_ptr (transport callbacks hold it weakly).
// Outcomes: the first terminal outcome (a text or an error) wins and is kept; finish() returns it.
// A receive failure or close ends well (with the live text) only once the end of audio went out
// (receiveFailureEndsWell()); before that it is an error carrying the close code and reason.
class StreamingClient : public std::enable_shared_from_this<StreamingClient> {
public:
    using EventHandler = std::function<void(const StreamingEvent&)>;
    using Completion = std::function<void(std::exception_ptr)>;  // null: success
    using TextCompletion = std::function<void(const QString& text, std::exception_ptr error)>;

    virtual ~StreamingClient();
    StreamingClient(const StreamingClient&) = delete;
    StreamingClient& operator=(const StreamingClient&) = delete;

    const ServiceWording& wording() const { return wording_; }

    // Set by the owner before the start.
    EventHandler onEvent;

    // Opens the connection with the Config the service's client holds, sends its opening message
    // and completes once the service acknowledged the start (at most timeouts().start later).
    void startSession(Completion done);
    // One block of 16-bit PCM; with isLast, the end of audio follows, once. The owner waits for
    // each completion before the next call.
    void sendAudioChunk(const QByteArray& pcm, bool isLast, Completion done);
    // The terminal outcome, at once when there is one.
    void finish(TextCompletion done);
    // Closes the connection (code 1001); a waiting start, a waiting finish and every send under
    // way fail with connectionClosed, unless an outcome was already set. Harmless more than once.
    void cancel();

    // The same, as futures completing on the GUI thread (for connection tests and tools).
    QFuture<void> startSession();
    QFuture<void> sendAudioChunk(const QByteArray& pcm, bool isLast);
    QFuture<QString> finish();

    bool endOfAudioSent() const { return endOfAudioSent_; }
    // Audio frames that went out successfully.
    int audioFramesSent() const { return audioFramesSent_; }
    bool hasOutcome() const { return terminal_.has_value(); }
    // Whether the outcome's text is the service's confirmed end (its final result, or the close
    // that its protocol ends with); false for the text so far after a failure or a deadline.
    bool outcomeConfirmed() const { return terminal_ && !terminal_->error && terminal_->confirmed; }
    // The owner's deadline passed: ends with the text so far once the start was acknowledged and
    // there is some (not confirmed), else fails with a sentence that names what the service did
    // not do; then closes the connection. Nothing when an outcome is set.
    void endNow();

    // A session on frames the caller hands in instead of a connection (the fuzz targets drive a
    // service's state machine this way): starts as startSession() does without opening anything,
    // then takes each frame, or the connection's failure, as received. Audio cannot be sent.
    void startDetached(Completion done);
    void receive(const WebSocketMessage& message) { onMessage(message); }
    void receiveFailure(const WebSocketFailure& failure) { onFailed(failure); }

    // The deadlines clients start with; tests shorten them.
    static StreamingTimeouts defaultTimeouts();
    static void setDefaultTimeouts(const StreamingTimeouts& timeouts);
    void setTimeouts(const StreamingTimeouts& timeouts) { timeouts_ = timeouts; }
    const StreamingTimeouts& timeouts() const { return timeouts_; }

protected:
    explicit StreamingClient(ServiceWording wording);

    // --- Hooks
    // False fails the start with invalidCredentials before anything is opened.
    virtual bool hasCredentials() const = 0;
    // URL and headers of the upgrade; may throw a CloudStreamingError.
    virtual WebSocketRequest buildRequest() = 0;
    // The first frame the client sends, when the protocol has one; may throw a CloudStreamingError.
    virtual std::optional<WebSocketMessage> openingMessage() { return std::nullopt; }
    // The upgrade completed; a service whose start is acknowledged by the open socket itself
    // calls acknowledgeStart() here.
    virtual void socketOpened() {}
    // Every received frame while no outcome is set: acknowledge, update the live text, end, fail.
    virtual void handleMessage(const WebSocketMessage& message) = 0;
    // The frames that carry one block of audio; by default one binary frame, none for an empty
    // block. May throw a CloudStreamingError.
    virtual QList<WebSocketMessage> audioFrames(const QByteArray& pcm, bool isLast);
    // The message that ends the audio, sent once after the last block; none when the last audio
    // frame itself says so.
    virtual std::optional<WebSocketMessage> endOfAudioMessage() { return std::nullopt; }
    // Whether a receive failure or close now ends the session with the live text.
    virtual bool receiveFailureEndsWell() const { return endOfAudioSent_; }
    // Whether the service's protocol ends a session by closing it normally (code 1000) after the
    // end of audio, so that such a close confirms the text; otherwise only its end message does.
    virtual bool closeConfirmsEnd() const { return false; }
    // Appended to the " (HTTP status)" detail, from the upgrade response's headers.
    virtual QString diagnosticSuffix(const WebSocketHandshakeResponse&) const { return {}; }
    // The text the session would end with now.
    virtual QString liveText() const = 0;

    // --- For the hooks
    // A credential for the upgrade or a signature (see the free function of that name); it is
    // also blanked from every text of the service that reaches the log or the menu.
    QString requestCredential(const QString& label, const QString& value);
    // A text of the service's (message, code, reason, header) made safe for the log and the menu.
    QString fromService(const QString& text, qsizetype limit = 200) const { return serviceText(text, secrets_, limit); }
    static std::optional<QJsonObject> jsonObject(const WebSocketMessage& message);
    bool isStartWaiting() const { return static_cast<bool>(startDone_); }
    // Lets a waiting start succeed; nothing when none waits.
    void acknowledgeStart();
    void emitPartial();
    // A Final event with the live text, then success with it; `confirmed` false when the service
    // never confirmed it.
    void endWithLiveText(bool confirmed = true);
    // Fails a waiting start with the ServerError, emits the ServerError event, fails the session.
    void failWithServerError(const QString& code, const QString& message);
    // A connection failure: the client's own protocol errors stay as they are; other errors become
    // protocol errors with the upgrade's " (HTTP status)" detail once a response was seen.
    void reportTransportError(const CloudStreamingError& error);
    // The error's description, plus " (HTTP " + status + ")" and the suffix after an upgrade response.
    QString diagnosticDetail(const QString& description) const;
    void emitEvent(const StreamingEvent& event);
    void resolveTerminal(const QString& text, std::exception_ptr error, bool confirmed = true);

private:
    void onOpened();
    void onMessage(const WebSocketMessage& message);
    void onFailed(const WebSocketFailure& failure);
    void failStart(std::exception_ptr error);
    void send(const WebSocketMessage& message, std::function<void(const std::optional<WebSocketFailure>&)> done);
    void sendFrames(QList<WebSocketMessage> frames, bool isLast, Completion done);
    void sendEndOfAudio(Completion done);
    std::exception_ptr audioSendFailed(const WebSocketFailure& failure);
    bool upgraded() const;
    void closeConnection(quint16 code = 1001);
    void startFinalDeadline();
    void stopTimers();

    ServiceWording wording_;
    StreamingTimeouts timeouts_;
    std::unique_ptr<WebSocketConnection> connection_;
    bool started_ = false;
    bool cancelled_ = false;
    bool endOfAudioSent_ = false;
    bool endOfAudioWritten_ = false;
    int audioFramesSent_ = 0;
    QStringList secrets_;
    struct Terminal {
        QString text;
        std::exception_ptr error;
        bool confirmed = true;
    };
    std::optional<Terminal> terminal_;
    Completion startDone_;
    TextCompletion finalDone_;
    std::unique_ptr<QTimer> startDeadline_;
    std::unique_ptr<QTimer> finalDeadline_;
    quint64 nextSend_ = 1;
    std::map<quint64, std::function<void(const std::optional<WebSocketFailure>&)>> sends_;
};

// A service's client with its Config: configure() for the backend, start(config) for the
// connection tests.
template <class ConfigT>
class ServiceClient : public StreamingClient {
public:
    using Config = ConfigT;
    void configure(Config config) { config_ = std::move(config); }
    const Config& config() const { return config_; }
    QFuture<void> start(const Config& config) {
        configure(config);
        return startSession();
    }

protected:
    using StreamingClient::StreamingClient;
    Config config_;
};

// A promise that completes on the GUI thread; used to turn the callback forms into futures.
template <class T>
struct PromiseHandle {
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    PromiseHandle() { promise->start(); }
    QFuture<T> future() const { return promise->future(); }
    void fail(std::exception_ptr error) const {
        promise->setException(error);
        promise->finish();
    }
};

}  // namespace tv
