#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QUrl>

#include <map>
#include <optional>

namespace tv {

struct AssemblyAIConfig {
    QString apiKey;
    QUrl endpoint;  // path /v3/ws; the query is built
    int sampleRate = 16000;
    bool formatTurns = true;
    QString speechModel;
};

// AssemblyAI's streaming protocol: the bare key in Authorization, "Begin" acknowledges the start,
// turns are merged by turn order (a formatted end of turn wins), {"type":"Terminate"} ends the
// audio and "Termination" the session; a close or receive failure after Terminate ends it with the
// turns it has. The service refuses audio messages under 50 ms, so a short last packet is padded
// with silence.
class AssemblyAIClient : public ServiceClient<AssemblyAIConfig> {
public:
    // 50 ms at 16 kHz: the shortest audio message the service takes.
    static constexpr int kMinimumSamplesPerMessage = 800;

    AssemblyAIClient();
    static ServiceWording serviceWording();
    // The endpoint with exactly sample_rate, format_turns and speech_model.
    static QUrl buildEndpointURL(const Config& config);

    QString liveText() const override;

protected:
    bool hasCredentials() const override { return !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    void handleMessage(const WebSocketMessage& message) override;
    QList<WebSocketMessage> audioFrames(const QByteArray& pcm, bool isLast) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;

private:
    void handleTurn(const QJsonObject& turn);

    std::map<qint64, QString> finalizedTurns_;
    QString currentPartial_;
    std::optional<qint64> currentPartialTurn_;
};

}  // namespace tv
