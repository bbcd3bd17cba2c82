#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QStringList>
#include <QUrl>

namespace tv {

struct DashScopeConfig {
    QString apiKey;
    QString model;
    QUrl endpoint;  // used unchanged
    QStringList languageHints;
    QString vocabularyID;
    bool enableSemanticPunctuation = true;
};

// DashScope's duplex task protocol: run-task opens one task (it may be handed to the transport
// before the upgrade completed: the transport holds it until then), "task-started" acknowledges
// it, "result-generated" carries the sentence in progress, finish-task ends the audio and only
// "task-finished" ends the session well. Binary or malformed frames end it with an error.
class DashScopeClient : public ServiceClient<DashScopeConfig> {
public:
    DashScopeClient();
    static ServiceWording serviceWording();

    static QJsonObject buildRunTaskBody(const Config& config, const QString& taskID);
    static QJsonObject buildFinishTaskBody(const QString& taskID);
    // 36 characters, upper-case, drawn once per client.
    const QString& taskID() const { return taskID_; }

    QString liveText() const override { return finalizedText_ + currentPartial_; }

protected:
    bool hasCredentials() const override { return !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    std::optional<WebSocketMessage> openingMessage() override;
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;
    bool receiveFailureEndsWell() const override { return false; }
    QString diagnosticSuffix(const WebSocketHandshakeResponse& response) const override;

private:
    void handleResultGenerated(const QJsonObject& message);

    QString taskID_;
    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
