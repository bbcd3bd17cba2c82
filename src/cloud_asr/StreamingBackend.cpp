#include "cloud_asr/StreamingBackend.h"
#include "base/QueuedCall.h"

#include "base/Logger.h"
#include "cloud_asr/PCMConverter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace tv {

StreamingBackend::StreamingBackend(ServiceWording wording) : wording_(std::move(wording)) {}

StreamingBackend::~StreamingBackend() {
    if (client_) client_->cancel();
}

QFuture<void> StreamingBackend::start(const std::optional<QString>& preferredLanguage) {
    PromiseHandle<void> handle;
    std::shared_ptr<StreamingClient> client;
    try {
        client = makeClient(preferredLanguage);
    } catch (const CloudStreamingError& e) {
        handle.fail(errorPtr(e));
        return handle.future();
    }
    didFinish_ = false;
    startPromise_ = handle;
    client_ = client;
    const std::weak_ptr<StreamingBackend> weak = weak_from_this();
    client->onEvent = [weak](const StreamingEvent& event) {
        if (auto self = weak.lock()) self->handleClientEvent(event);
    };
    client->startSession([weak, client](std::exception_ptr error) {
        if (auto self = weak.lock()) self->onClientStarted(client, error);
    });
    return handle.future();
}

void StreamingBackend::onClientStarted(const std::shared_ptr<StreamingClient>& client, std::exception_ptr error) {
    std::optional<PromiseHandle<void>> promise = std::exchange(startPromise_, std::nullopt);
    if (error || isCancelled_ || client_ != client) {
        if (client_ == client) client_.reset();
        pendingSamples_.clear();
        if (promise) {
            if (error)
                promise->fail(error);
            else
                promise->promise->finish();
        }
        // A finish() that waited for this start gets its outcome.
        if (finishPromise_)
            failFinish(error ? error : errorPtr(CloudStreamingError::connectionClosed(wording_)));
        return;
    }
    handshakeCompleted_ = true;
    streamOpen_ = true;
    buffer_ = std::exchange(pendingSamples_, {});
    if (promise) promise->promise->finish();
    pump();
    if (streamEndReached_) endStream();
}

void StreamingBackend::pushSamples(std::span<const float> samples) {
    // Capture thread: copy and hand over, nothing else.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || samples.empty()) return;
    queueCall(
        app,
        [weak = weak_from_this(), chunk = std::vector<float>(samples.begin(), samples.end())]() mutable {
            if (auto self = weak.lock()) self->ingest(std::move(chunk));
        });
}

void StreamingBackend::ingest(std::vector<float> chunk) {
    if (isCancelled_) return;
    if (handshakeCompleted_ && streamOpen_) {
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
        pump();
        return;
    }
    // Before the acknowledgement; after the stream ended these are never sent.
    pendingSamples_.insert(pendingSamples_.end(), chunk.begin(), chunk.end());
}

void StreamingBackend::pump() {
    if (sending_ || lastSent_ || !handshakeCompleted_ || isCancelled_) return;
    const std::size_t packet = kSamplesPerPacket;
    const bool fullPacket = holdsBackLastPacket() ? buffer_.size() > packet : buffer_.size() >= packet;
    if (!fullPacket && streamOpen_) return;

    const auto interval = minimumPacketInterval();
    if (interval.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextPacketAt_) {
            if (!paceTimer_) {
                paceTimer_ = std::make_unique<QTimer>();
                paceTimer_->setSingleShot(true);
                QObject::connect(paceTimer_.get(), &QTimer::timeout, [this] {
                    auto self = shared_from_this();
                    pump();
                });
            }
            if (!paceTimer_->isActive())
                paceTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(nextPacketAt_ - now));
            return;
        }
        nextPacketAt_ = now + interval;
    }

    if (fullPacket) {
        std::vector<float> slice(buffer_.begin(), buffer_.begin() + packet);
        buffer_.erase(buffer_.begin(), buffer_.begin() + packet);
        sendSlice(std::move(slice), false);
    } else {
        lastSent_ = true;
        sendSlice(std::exchange(buffer_, {}), true);
    }
}

void StreamingBackend::sendSlice(std::vector<float> samples, bool isLast) {
    std::shared_ptr<StreamingClient> client = client_;
    if (!client) {
        // The client is gone (cancelled, or its start failed): nothing more is sent or reported.
        if (isLast && finishPromise_) failFinish(errorPtr(CloudStreamingError::sessionNotStarted(wording_)));
        return;
    }
    sending_ = true;
    const QByteArray pcm = PCMConverter::float32ToPcmLE16(samples);
    const std::weak_ptr<StreamingBackend> weak = weak_from_this();
    client->sendAudioChunk(pcm, isLast, [weak, client, isLast](std::exception_ptr error) {
        if (auto self = weak.lock()) self->onSliceSent(client, error, isLast);
    });
}

void StreamingBackend::onSliceSent(const std::shared_ptr<StreamingClient>& client, std::exception_ptr error,
                                   bool isLast) {
    sending_ = false;
    if (isCancelled_) return;  // nothing fires after cancel(), not even for a send in flight
    if (error) {
        // After the deadline closed the connection, the sends it cut short are no news.
        if (!deadlinePassed_) Logger::error(wording_.name + QStringLiteral(" send failed: ") + describe(error));
        // A session that already ended reported its failure through its own event.
        if (onError && !client->hasOutcome()) {
            if (const CloudASRError* e = asCloudError(error)) onError(*e);
        }
        client->cancel();
        // The client stays: a finish() now or later gets its outcome (the service's close reason,
        // say) rather than a session that never was.
        streamOpen_ = false;
        buffer_.clear();
        lastSent_ = true;
        if (finishPromise_) awaitFinalText(client);
        return;
    }
    if (isLast) {
        if (finishPromise_) awaitFinalText(client);
        return;
    }
    pump();
}

QFuture<TranscriptionOutput> StreamingBackend::finish() {
    PromiseHandle<TranscriptionOutput> handle;
    if (!client_ || finishRequested_) {
        handle.fail(errorPtr(CloudStreamingError::sessionNotStarted(wording_)));
        return handle.future();
    }
    finishRequested_ = true;
    finishPromise_ = handle;
    // Whatever the service does (never answers, stops reading, never sends its final result),
    // the dictation ends this long after the stop: the backlog, the end of audio and the final
    // result all fall within it.
    stopDeadline_ = std::make_unique<QTimer>();
    stopDeadline_->setSingleShot(true);
    QObject::connect(stopDeadline_.get(), &QTimer::timeout, [this] {
        auto self = shared_from_this();
        stopDeadlinePassed();
    });
    stopDeadline_->start(client_->timeouts().afterStop);
    // Chunks the capture thread handed over before this call are still queued: the stream ends
    // behind them, so the tail of the recording is sent too.
    queueCall(
        QCoreApplication::instance(),
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->endStream();
        });
    return handle.future();
}

void StreamingBackend::endStream() {
    if (isCancelled_ || !finishPromise_) return;
    streamEndReached_ = true;
    if (!client_) return failFinish(errorPtr(CloudStreamingError::sessionNotStarted(wording_)));
    // Still connecting: the audio waits for the start, which then ends the stream (or fails).
    if (!handshakeCompleted_) return;
    streamOpen_ = false;
    if (lastSent_ && !sending_)
        awaitFinalText(client_);
    else
        pump();
}

void StreamingBackend::awaitFinalText(const std::shared_ptr<StreamingClient>& client) {
    const std::weak_ptr<StreamingBackend> weak = weak_from_this();
    client->finish([weak, client](const QString& text, std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->client_ == client) self->client_.reset();
        if (error) return self->failFinish(error);
        if (self->stopDeadline_) self->stopDeadline_->stop();
        if (auto promise = std::exchange(self->finishPromise_, std::nullopt)) {
            TranscriptionOutput output{text.trimmed(), std::nullopt, {}};
            if (!client->outcomeConfirmed()) {
                output.unfinished = unfinishedNotice(self->wording_);
                Logger::info(self->wording_.name + QStringLiteral(": the session ended with the text so far"));
            }
            promise->promise->addResult(output);
            promise->promise->finish();
        }
    });
}

void StreamingBackend::failFinish(std::exception_ptr error) {
    if (stopDeadline_) stopDeadline_->stop();
    if (auto promise = std::exchange(finishPromise_, std::nullopt)) promise->fail(error);
}

void StreamingBackend::stopDeadlinePassed() {
    if (isCancelled_ || !finishPromise_) return;
    const std::shared_ptr<StreamingClient> client = client_;
    if (!client) return failFinish(errorPtr(CloudStreamingError::sessionNotStarted(wording_)));
    deadlinePassed_ = true;
    // The client decides the outcome (a waiting start fails with it, which fails the finish);
    // a finish that waited for a send or the pacing takes it now.
    client->endNow();
    if (paceTimer_) paceTimer_->stop();
    if (finishPromise_) awaitFinalText(client);
}

void StreamingBackend::cancel() {
    if (isCancelled_) return;
    isCancelled_ = true;
    streamOpen_ = false;
    pendingSamples_.clear();
    buffer_.clear();
    if (paceTimer_) paceTimer_->stop();
    if (stopDeadline_) stopDeadline_->stop();
    if (auto client = std::exchange(client_, nullptr)) client->cancel();
    // A finish() waiting for a send, the pacing timer or the final result ends here too.
    failFinish(errorPtr(CloudStreamingError::connectionClosed(wording_)));
}

void StreamingBackend::handleClientEvent(const StreamingEvent& event) {
    switch (event.kind) {
    case StreamingEvent::Kind::Partial:
        if (!isCancelled_ && onPartialText) onPartialText(event.text);
        break;
    case StreamingEvent::Kind::Final:
        if (isCancelled_ || didFinish_) break;
        didFinish_ = true;
        if (onFinalText) onFinalText(event.text);
        break;
    case StreamingEvent::Kind::ServerError:
        if (isCancelled_) {
            Logger::info(wording_.name + QStringLiteral(" server error after cancel (suppressed): ") + event.code +
                         QLatin1Char(' ') + event.message);
            break;
        }
        if (onError) onError(CloudStreamingError::serverReturned(wording_, event.code, event.message));
        break;
    case StreamingEvent::Kind::TransportError:
        if (isCancelled_) {
            if (logsTransportErrorAfterCancel())
                Logger::info(wording_.name + QStringLiteral(" transport error after cancel (suppressed): ") +
                             describe(event.error));
            break;
        }
        if (onError) {
            if (const CloudASRError* e = asCloudError(event.error)) onError(*e);
        }
        break;
    }
}

}  // namespace tv
