#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QDateTime>
#include <QUrl>

namespace tv {

struct IflytekConfig {
    QString appID;
    QString apiKey;
    QUrl endpoint;  // path /v1/ws; the signed query is built
    QString lang;
};

// iFlytek's real-time recognition: the app id and key sign the URL (HMAC-SHA1 of the MD5 hex of
// app id + ts), "started" with code "0" acknowledges the start, "result" carries a sentence inside
// its "data" text, {"end": true} ends the audio and the service closes after its last result.
// Codes arrive as text or as numbers; only "0" is success.
class IflytekClient : public ServiceClient<IflytekConfig> {
public:
    IflytekClient();
    static ServiceWording serviceWording();

    // 32 lower-case hex digits of MD5(appID + ts), signed with the key, in Base64.
    static QString signature(const QString& appID, const QString& apiKey, const QString& ts);
    // The endpoint with exactly appid, ts, signa and lang; ts in whole seconds of `now`.
    static QUrl buildSignedURL(const Config& config, const QDateTime& now);
    // The words of one sentence object: the first candidate of every slot, run together.
    static QString extractSentenceText(const QJsonObject& sentence);

    QString liveText() const override { return finalizedText_ + currentPartial_; }

protected:
    bool hasCredentials() const override { return !config_.appID.isEmpty() && !config_.apiKey.isEmpty(); }
    WebSocketRequest buildRequest() override;
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;
    // The service ends a session by closing it normally after the last results.
    bool closeConfirmsEnd() const override { return true; }

private:
    void ingestResult(const QString& data);

    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
