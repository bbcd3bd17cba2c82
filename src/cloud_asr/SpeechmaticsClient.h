#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QStringList>
#include <QUrl>

namespace tv {

struct SpeechmaticsConfig {
    QString apiKey;
    QUrl endpoint;
    QString language;
    QString operatingPoint;
    bool enablePartials = true;
    QStringList additionalVocab;
};

// The Speechmatics real-time protocol (version 2): Bearer key on the upgrade, StartRecognition
// first, RecognitionStarted as the acknowledgement, partial and final transcripts, EndOfStream
// with the number of audio frames sent.
class SpeechmaticsClient : public ServiceClient<SpeechmaticsConfig> {
public:
    SpeechmaticsClient();
    static ServiceWording serviceWording();

    // The StartRecognition message, compact JSON.
    static QByteArray buildStartRecognitionJSON(const Config& config);
    // The text of a message's "results", words spaced, punctuation attached.
    static QString assembleText(const QJsonObject& message);
    // Appends a piece, with one space between unless either side makes it wrong.
    static QString join(const QString& text, const QString& piece);

    const QString& finalizedText() const { return finalizedText_; }
    const QString& currentPartial() const { return currentPartial_; }
    QString liveText() const override;

protected:
    bool hasCredentials() const override { return !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    std::optional<WebSocketMessage> openingMessage() override;
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;

private:
    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
