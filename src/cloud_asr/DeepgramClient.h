#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace tv {

struct DeepgramConfig {
    QString apiKey;
    QUrl endpoint;  // path /v1/listen; the query is built
    QString model;
    std::optional<QString> language;
    int sampleRate = 16000;
    int channels = 1;
    QStringList keywords;
    bool punctuate = true;
    bool smartFormat = true;
    bool interimResults = true;
};

// Deepgram's live streaming: every option in the query, "Token <key>" in Authorization, the open
// socket acknowledges the start, "Results" carry one transcript and is_final, {"type":"CloseStream"}
// ends the audio and the service closes after its last results. Its errors are close codes and
// reasons, or a refused upgrade with dg-error and dg-request-id headers.
class DeepgramClient : public ServiceClient<DeepgramConfig> {
public:
    DeepgramClient();
    static ServiceWording serviceWording();
    static QUrl buildEndpointURL(const Config& config);
    // `text` with `piece` after it: one blank between them unless `text` ends in white space.
    static QString join(const QString& text, const QString& piece);

    QString liveText() const override { return join(finalizedText_, currentPartial_); }

protected:
    bool hasCredentials() const override { return !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    void socketOpened() override { acknowledgeStart(); }
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;
    // The service ends a session by closing it normally after the last results.
    bool closeConfirmsEnd() const override { return true; }
    QString diagnosticSuffix(const WebSocketHandshakeResponse& response) const override;

private:
    void handleResults(const QJsonObject& results);

    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
