#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QStringList>
#include <QUrl>

#include <optional>

namespace tv {

struct SonioxConfig {
    QString apiKey;
    QUrl endpoint;
    QString model;
    QStringList languageHints;
    int sampleRate = 16000;
    int channels = 1;
    std::optional<QString> context;  // vocabulary entries joined by line feeds
    bool enableNonFinalTokens = true;
};

// The Soniox real-time protocol: the configuration message first, then audio at once (the service
// acknowledges nothing and answers only once audio arrives), tokens that are final or not, the end
// of audio as an empty text frame. The key goes as "Authorization: Bearer" on the upgrade and as
// "api_key" in the configuration; the context entries (one per line) go as "context.terms". An
// error frame fails the start while it waits, the session after.
class SonioxClient : public ServiceClient<SonioxConfig> {
public:
    SonioxClient();
    static ServiceWording serviceWording();

    static QByteArray buildConfigJSON(const Config& config);

    const QString& finalizedText() const { return finalizedText_; }
    const QString& currentPartial() const { return currentPartial_; }
    QString liveText() const override { return finalizedText_ + currentPartial_; }

protected:
    bool hasCredentials() const override { return !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    std::optional<WebSocketMessage> openingMessage() override;
    // The configuration is queued ahead of any audio, so the upgrade is the start.
    void socketOpened() override { acknowledgeStart(); }
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;

private:
    void ingestTokens(const QJsonArray& tokens);

    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
