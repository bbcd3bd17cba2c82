#pragma once

#include "cloud_asr/StreamingClient.h"
#include "cloud_asr/VolcFrame.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace tv {

struct VolcengineConfig {
    QString appID;
    QString accessToken;
    QString resourceID;
    QUrl endpoint;
    bool enableRescoring = true;
    std::optional<QString> language;
    QStringList hotWords;
    bool showUtterances = true;
};

// The Volcengine big-model streaming protocol: four handshake headers, binary frames in both
// directions with gzip payloads, the full client request first, the last audio packet flagged
// (never an empty one when there was audio), the latest result's text as the live text.
// Every receive failure is a failure, also after the last packet.
class VolcengineClient : public ServiceClient<VolcengineConfig> {
public:
    VolcengineClient();
    static ServiceWording serviceWording();

    // The full client request as compact JSON, with this uid.
    static QByteArray buildRequestJSON(const Config& config, const QString& uid);

    QString liveText() const override { return latestText_; }

protected:
    bool hasCredentials() const override { return !config_.appID.isEmpty() && !config_.accessToken.isEmpty(); }
    WebSocketRequest buildRequest() override;
    std::optional<WebSocketMessage> openingMessage() override;
    void handleMessage(const WebSocketMessage& message) override;
    QList<WebSocketMessage> audioFrames(const QByteArray& pcm, bool isLast) override;
    bool receiveFailureEndsWell() const override { return false; }
    QString diagnosticSuffix(const WebSocketHandshakeResponse& response) const override;

private:
    void handleDecoded(const VolcFrame::DecodedFrame& frame);

    QString latestText_;
};

}  // namespace tv
