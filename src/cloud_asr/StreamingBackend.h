#pragma once

#include "base/CloudASRBackend.h"
#include "cloud_asr/StreamingClient.h"

#include <QFuture>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tv {

// The one backend of every cloud speech service: it takes the capture's samples, keeps what
// arrives before the service acknowledged the start, cuts the audio into 1600-sample packets
// (100 ms), converts each to 16-bit PCM and hands them to the service's client one at a time,
// turns the client's events into the CloudASRBackend callbacks, and returns the client's final
// text. A service derives from it and supplies its client (makeClient), plus the pacing hooks.
//
// Always owned by a std::shared_ptr (the hand-overs from the capture thread hold it weakly).
// No reconnect and no retry: each dictation gets a new backend and a new client.
class StreamingBackend : public CloudASRBackend, public std::enable_shared_from_this<StreamingBackend> {
public:
    static constexpr int kSamplesPerPacket = 1600;

    ~StreamingBackend() override;

    QFuture<void> start(const std::optional<QString>& preferredLanguage) override;
    void pushSamples(std::span<const float> samples) override;
    QFuture<TranscriptionOutput> finish() override;
    void cancel() override;

    const ServiceWording& wording() const { return wording_; }

protected:
    explicit StreamingBackend(ServiceWording wording);

    // --- Hooks
    // Reads the service's settings and credentials (through PreferencesStore, at every start)
    // and returns a new client holding its Config. Throws CloudStreamingError::missingCredentials
    // when a required credential is empty; nothing is opened then.
    virtual std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) = 0;
    // A new client of that service holding `config`.
    template <class Client>
    static std::shared_ptr<StreamingClient> clientWith(typename Client::Config config) {
        auto client = std::make_shared<Client>();
        client->configure(std::move(config));
        return client;
    }
    // True when the last audio packet itself carries the end of audio: a full packet is then held
    // back until the stream ends, so that the last packet is never empty when audio exists.
    virtual bool holdsBackLastPacket() const { return false; }
    // The least time between two audio packets; zero sends as fast as the client takes them.
    // Services that refuse audio faster than some multiple of real time drain the backlog with it.
    virtual std::chrono::milliseconds minimumPacketInterval() const { return std::chrono::milliseconds(0); }
    // Whether a transport error after cancel() is logged (otherwise it is dropped silently).
    virtual bool logsTransportErrorAfterCancel() const { return false; }

private:
    void onClientStarted(const std::shared_ptr<StreamingClient>& client, std::exception_ptr error);
    void ingest(std::vector<float> chunk);
    void pump();
    void sendSlice(std::vector<float> samples, bool isLast);
    void onSliceSent(const std::shared_ptr<StreamingClient>& client, std::exception_ptr error, bool isLast);
    void endStream();
    void awaitFinalText(const std::shared_ptr<StreamingClient>& client);
    void handleClientEvent(const StreamingEvent& event);
    void failFinish(std::exception_ptr error);
    void stopDeadlinePassed();

    ServiceWording wording_;
    std::shared_ptr<StreamingClient> client_;
    std::vector<float> pendingSamples_;  // before the acknowledgement
    std::vector<float> buffer_;          // acknowledged, not yet sent
    bool handshakeCompleted_ = false;
    bool streamOpen_ = false;  // samples still go to the sender
    bool sending_ = false;
    bool lastSent_ = false;
    bool didFinish_ = false;
    bool isCancelled_ = false;
    bool finishRequested_ = false;
    bool streamEndReached_ = false;  // finish()'s queued step ran
    bool deadlinePassed_ = false;    // the stop deadline ended the session
    std::optional<PromiseHandle<void>> startPromise_;
    std::optional<PromiseHandle<TranscriptionOutput>> finishPromise_;
    std::unique_ptr<QTimer> paceTimer_;
    std::unique_ptr<QTimer> stopDeadline_;  // from finish(): the session ends by then
    std::chrono::steady_clock::time_point nextPacketAt_{};
};

}  // namespace tv
