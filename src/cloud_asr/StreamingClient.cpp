#include "cloud_asr/StreamingClient.h"

#include "base/Logger.h"

#include <QJsonDocument>
#include <QTimer>

namespace tv {

namespace {

StreamingTimeouts& globalTimeouts() {
    static StreamingTimeouts t;
    return t;
}

constexpr qsizetype kShortestSecret = 6;

}  // namespace

StreamingTimeouts StreamingClient::defaultTimeouts() { return globalTimeouts(); }
void StreamingClient::setDefaultTimeouts(const StreamingTimeouts& timeouts) { globalTimeouts() = timeouts; }

StreamingClient::StreamingClient(ServiceWording wording)
    : wording_(std::move(wording)), timeouts_(globalTimeouts()) {}

StreamingClient::~StreamingClient() {
    stopTimers();
    if (connection_) connection_->close(terminal_ && !terminal_->error ? 1000 : 1001);
}

void StreamingClient::startSession(Completion done) {
    if (started_ || cancelled_) {
        done(errorPtr(CloudStreamingError::connectionClosed(wording_)));
        return;
    }
    if (!hasCredentials()) {
        done(errorPtr(CloudStreamingError::invalidCredentials(wording_)));
        return;
    }
    started_ = true;
    WebSocketRequest request;
    std::optional<WebSocketMessage> opening;
    try {
        request = buildRequest();
        opening = openingMessage();
    } catch (const CloudStreamingError& e) {
        done(errorPtr(e));
        return;
    }
    request.timeout = timeouts_.start;
    request.idleTimeout = timeouts_.idle;
    startDone_ = std::move(done);

    connection_ = std::make_unique<WebSocketConnection>();
    const std::weak_ptr<StreamingClient> weak = weak_from_this();
    Q_ASSERT(!weak.expired());  // clients live in a shared_ptr
    connection_->open(request, {[weak](const WebSocketHandshakeResponse&) {
                                    if (auto self = weak.lock()) self->onOpened();
                                },
                                [weak](const WebSocketMessage& m) {
                                    if (auto self = weak.lock()) self->onMessage(m);
                                },
                                [weak](const WebSocketFailure& f) {
                                    if (auto self = weak.lock()) self->onFailed(f);
                                }});

    startDeadline_ = std::make_unique<QTimer>();
    startDeadline_->setSingleShot(true);
    QObject::connect(startDeadline_.get(), &QTimer::timeout, [this] {
        auto self = shared_from_this();
        if (!startDone_) return;
        reportTransportError(CloudStreamingError::noAnswer(wording_));
        closeConnection();
    });
    startDeadline_->start(timeouts_.start);

    if (opening) {
        send(*opening, [this](const std::optional<WebSocketFailure>& failure) {
            // cancel() fails the start itself: a close of ours is no send failure.
            if (!failure || !startDone_ || cancelled_) return;
            // A connection that failed (refused, unreachable) reports its sends first: its own
            // failure is the start's, not a send of audio.
            if (failure->kind != WebSocketFailure::Kind::NotOpen) onFailed(*failure);
            if (!startDone_) return;
            // The start request never left: the session cannot go on.
            const CloudStreamingError error = CloudStreamingError::sendFailed(wording_, diagnosticDetail(fromService(failure->description, 300)));
            failStart(errorPtr(error));
            resolveTerminal({}, errorPtr(error));
            closeConnection();
        });
    }
}

void StreamingClient::onOpened() {
    if (terminal_) return;
    // What support may ask for (the status, the service's request id) goes to the log only.
    if (connection_ && connection_->handshakeResponse())
        Logger::info(wording_.name + u' ' + fromService(QStringLiteral("connected (HTTP %1").arg(connection_->handshakeResponse()->status) +
                                                 diagnosticSuffix(*connection_->handshakeResponse()) + u')',
                                             400));
    auto self = shared_from_this();
    socketOpened();
}

void StreamingClient::onMessage(const WebSocketMessage& message) {
    if (terminal_) return;  // the session is over: later frames are not read
    auto self = shared_from_this();
    handleMessage(message);
}

void StreamingClient::onFailed(const WebSocketFailure& failure) {
    if (terminal_) return;
    auto self = shared_from_this();
    if (!startDone_ && receiveFailureEndsWell()) {
        endWithLiveText(closeConfirmsEnd() && failure.kind == WebSocketFailure::Kind::Closed &&
                        failure.closeCode == 1000);
        return;
    }
    if (failure.kind == WebSocketFailure::Kind::TimedOut) {
        reportTransportError(upgraded() ? CloudStreamingError::stalled(wording_) : CloudStreamingError::noAnswer(wording_));
        return;
    }
    // The description may hold the peer's close reason.
    reportTransportError(CloudStreamingError::transport(fromService(failure.description, 300)));
}

bool StreamingClient::upgraded() const {
    return connection_ && connection_->handshakeResponse() && connection_->handshakeResponse()->status == 101;
}

QString StreamingClient::requestCredential(const QString& label, const QString& value) {
    const QString credential = tv::requestCredential(wording_, label, value);
    // Application ids are no secrets; and a value shorter than any service's key would blank
    // ordinary words of the messages.
    if (!label.contains(QLatin1String("App"), Qt::CaseInsensitive) && credential.size() >= kShortestSecret &&
        !secrets_.contains(credential))
        secrets_.append(credential);
    return credential;
}

void StreamingClient::endNow() {
    if (terminal_) return;
    auto self = shared_from_this();
    const bool acknowledged = started_ && !startDone_;
    const QString text = liveText();
    if (acknowledged && !text.isEmpty()) {
        Logger::info(wording_.name + QStringLiteral(" did not end in time; ending with the text so far"));
        endWithLiveText(false);
    } else {
        const CloudStreamingError error = !acknowledged        ? CloudStreamingError::noAnswer(wording_)
                                          : endOfAudioWritten_ ? CloudStreamingError::finalResultTimeout(wording_)
                                                               : CloudStreamingError::stalled(wording_);
        Logger::info(wording_.name + QStringLiteral(" did not end in time: ") + error.description());
        reportTransportError(error);
    }
    closeConnection();
}

void StreamingClient::failStart(std::exception_ptr error) {
    if (!startDone_) return;
    if (startDeadline_) startDeadline_->stop();
    Completion done = std::exchange(startDone_, {});
    done(error);
}

void StreamingClient::acknowledgeStart() {
    if (!startDone_) return;
    if (startDeadline_) startDeadline_->stop();
    Completion done = std::exchange(startDone_, {});
    done(nullptr);
}

void StreamingClient::emitEvent(const StreamingEvent& event) {
    if (onEvent) onEvent(event);
}

void StreamingClient::emitPartial() { emitEvent({StreamingEvent::Kind::Partial, liveText()}); }

void StreamingClient::endWithLiveText(bool confirmed) {
    const QString text = liveText();
    emitEvent({StreamingEvent::Kind::Final, text});
    resolveTerminal(text, nullptr, confirmed);
}

void StreamingClient::failWithServerError(const QString& rawCode, const QString& rawMessage) {
    const QString code = fromService(rawCode, 64);
    const QString message = fromService(rawMessage);
    const auto error = errorPtr(CloudStreamingError::server(wording_, code, message));
    failStart(error);
    StreamingEvent event{StreamingEvent::Kind::ServerError};
    event.code = code;
    event.message = message;
    emitEvent(event);
    resolveTerminal({}, error);
}

void StreamingClient::reportTransportError(const CloudStreamingError& error) {
    CloudStreamingError reported = error;
    if (error.kind() == CloudStreamingError::Kind::Transport && connection_ && connection_->handshakeResponse())
        reported = CloudStreamingError::protocol(wording_, diagnosticDetail(error.description()));
    const auto ptr = errorPtr(reported);
    StreamingEvent event{StreamingEvent::Kind::TransportError};
    event.error = ptr;
    emitEvent(event);
    failStart(ptr);
    resolveTerminal({}, ptr);
}

QString StreamingClient::diagnosticDetail(const QString& description) const {
    if (!connection_ || !connection_->handshakeResponse()) return description;
    const WebSocketHandshakeResponse& r = *connection_->handshakeResponse();
    // The status of a successful upgrade and a bare request id say nothing to the user (the log
    // has them, from the open); a refusal's status and reason do.
    if (r.status == 101) return description;
    return fromService(description + QStringLiteral(" (HTTP %1)").arg(r.status) + diagnosticSuffix(r), 400);
}

void StreamingClient::resolveTerminal(const QString& text, std::exception_ptr error, bool confirmed) {
    if (terminal_) return;
    terminal_ = Terminal{text, error, confirmed};
    stopTimers();
    if (startDone_) {
        if (error)
            failStart(error);
        else
            acknowledgeStart();
    }
    if (finalDone_) {
        TextCompletion done = std::exchange(finalDone_, {});
        done(text, error);
    }
}

void StreamingClient::send(const WebSocketMessage& message,
                           std::function<void(const std::optional<WebSocketFailure>&)> done) {
    const quint64 id = nextSend_++;
    sends_.emplace(id, std::move(done));
    const std::weak_ptr<StreamingClient> weak = weak_from_this();
    connection_->send(message.kind, message.data, [weak, id](const std::optional<WebSocketFailure>& failure) {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->sends_.find(id);
        if (it == self->sends_.end()) return;
        auto callback = std::move(it->second);
        self->sends_.erase(it);
        callback(failure);
    });
}

QList<WebSocketMessage> StreamingClient::audioFrames(const QByteArray& pcm, bool) {
    if (pcm.isEmpty()) return {};
    return {{WebSocketFrameKind::Binary, pcm}};
}

void StreamingClient::sendAudioChunk(const QByteArray& pcm, bool isLast, Completion done) {
    if (!connection_ || cancelled_) {
        done(errorPtr(CloudStreamingError::connectionClosed(wording_)));
        return;
    }
    QList<WebSocketMessage> frames;
    try {
        frames = audioFrames(pcm, isLast);
    } catch (const CloudStreamingError& e) {
        done(errorPtr(e));
        return;
    }
    sendFrames(std::move(frames), isLast, std::move(done));
}

void StreamingClient::sendFrames(QList<WebSocketMessage> frames, bool isLast, Completion done) {
    if (frames.isEmpty()) {
        if (isLast && !endOfAudioSent_)
            sendEndOfAudio(std::move(done));
        else
            done(nullptr);
        return;
    }
    const WebSocketMessage frame = frames.takeFirst();
    send(frame, [this, frames = std::move(frames), isLast, done = std::move(done)](
                    const std::optional<WebSocketFailure>& failure) mutable {
        if (cancelled_) return done(errorPtr(CloudStreamingError::connectionClosed(wording_)));
        if (failure) return done(audioSendFailed(*failure));
        ++audioFramesSent_;
        sendFrames(std::move(frames), isLast, std::move(done));
    });
}

void StreamingClient::sendEndOfAudio(Completion done) {
    // Built before the flag is set, so that it sees the frames sent so far.
    std::optional<WebSocketMessage> message = endOfAudioMessage();
    endOfAudioSent_ = true;
    startFinalDeadline();
    if (!message) {
        endOfAudioWritten_ = true;  // the last audio frame carried it
        return done(nullptr);
    }
    send(*message, [this, done = std::move(done)](const std::optional<WebSocketFailure>& failure) {
        if (cancelled_) return done(errorPtr(CloudStreamingError::connectionClosed(wording_)));
        if (failure) return done(audioSendFailed(*failure));
        endOfAudioWritten_ = true;
        done(nullptr);
    });
}

std::exception_ptr StreamingClient::audioSendFailed(const WebSocketFailure& failure) {
    // The transport reports a broken connection's sends before the break itself: the break
    // decides the session's outcome first (the close reason, or the live text after the end of
    // audio), so that nothing later reads as a bare closed connection.
    onFailed(failure);
    return errorPtr(CloudStreamingError::sendFailed(wording_, diagnosticDetail(fromService(failure.description, 300))));
}

void StreamingClient::startFinalDeadline() {
    if (terminal_) return;
    finalDeadline_ = std::make_unique<QTimer>();
    finalDeadline_->setSingleShot(true);
    QObject::connect(finalDeadline_.get(), &QTimer::timeout, [this] {
        auto self = shared_from_this();
        // What the service recognised so far is kept, as a close after the end of audio keeps it.
        const bool keepsText = receiveFailureEndsWell() && !liveText().isEmpty();
        Logger::info(wording_.name + QStringLiteral(" sent no final result in time; ") +
                     (keepsText ? QStringLiteral("ending with the text so far") : QStringLiteral("failing")));
        if (keepsText)
            endWithLiveText(false);
        else
            resolveTerminal({}, errorPtr(CloudStreamingError::finalResultTimeout(wording_)));
        closeConnection();
    });
    finalDeadline_->start(timeouts_.finalResult);
}

void StreamingClient::stopTimers() {
    if (startDeadline_) startDeadline_->stop();
    if (finalDeadline_) finalDeadline_->stop();
}

void StreamingClient::finish(TextCompletion done) {
    if (terminal_) {
        done(terminal_->text, terminal_->error);
        return;
    }
    finalDone_ = std::move(done);
}

void StreamingClient::cancel() {
    auto self = shared_from_this();
    if (!cancelled_ && connection_) {
        Logger::info(wording_.name + QStringLiteral(": closing the connection (cancelled by Talvaron)."));
    }
    cancelled_ = true;
    stopTimers();
    const auto error = errorPtr(CloudStreamingError::connectionClosed(wording_));
    failStart(error);
    resolveTerminal({}, error);
    closeConnection(1001);
}

void StreamingClient::closeConnection(quint16 code) {
    if (connection_) connection_->close(code);
    // The transport forgets the sends it still held: their owners hear of it here, so that no
    // completion waits for ever.
    auto sends = std::exchange(sends_, {});
    WebSocketFailure closed;
    closed.kind = WebSocketFailure::Kind::NotOpen;
    closed.description = QStringLiteral("The connection is closed.");
    for (auto& [id, callback] : sends) callback(closed);
}

QFuture<void> StreamingClient::startSession() {
    PromiseHandle<void> handle;
    startSession([handle](std::exception_ptr error) {
        if (error) return handle.fail(error);
        handle.promise->finish();
    });
    return handle.future();
}

QFuture<void> StreamingClient::sendAudioChunk(const QByteArray& pcm, bool isLast) {
    PromiseHandle<void> handle;
    sendAudioChunk(pcm, isLast, [handle](std::exception_ptr error) {
        if (error) return handle.fail(error);
        handle.promise->finish();
    });
    return handle.future();
}

QFuture<QString> StreamingClient::finish() {
    PromiseHandle<QString> handle;
    finish([handle](const QString& text, std::exception_ptr error) {
        if (error) return handle.fail(error);
        handle.promise->addResult(text);
        handle.promise->finish();
    });
    return handle.future();
}

void StreamingClient::startDetached(Completion done) {
    if (started_ || !hasCredentials()) {
        done(errorPtr(CloudStreamingError::invalidCredentials(wording_)));
        return;
    }
    started_ = true;
    try {
        (void)buildRequest();
        (void)openingMessage();
    } catch (const CloudStreamingError& e) {
        done(errorPtr(e));
        return;
    }
    startDone_ = std::move(done);
    onOpened();
}

std::optional<QJsonObject> StreamingClient::jsonObject(const WebSocketMessage& message) {
    QByteArray text = message.data;
    // Binary frames are read as UTF-8; bytes that are not give the empty text.
    if (message.kind == WebSocketFrameKind::Binary && QString::fromUtf8(text).toUtf8() != text) text.clear();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace tv
