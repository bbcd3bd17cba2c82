#pragma once

#include "cloud_asr/StreamingClient.h"

#include <QDateTime>
#include <QUrl>

namespace tv {

struct TencentASRConfig {
    QString appID;
    QString secretID;
    QString secretKey;
    QString engineModel;
    QString hotwordID;
    QUrl endpoint;  // scheme, host and port of the request
};

// Tencent's real-time speech recognition: the credentials sign the request URL (HMAC-SHA1 over
// the built-in host, the path and the sorted raw query), nothing precedes the audio, the first
// JSON object acknowledges the start, sentences run together, {"type":"end"} ends the audio.
// Any `code` but 0 or "0" is an error; in the first frame it fails the start.
class TencentASRClient : public ServiceClient<TencentASRConfig> {
public:
    TencentASRClient();
    static ServiceWording serviceWording();

    // "host/asr/v2/<appID>?<name=value&...>": the sorted raw pairs, no signature.
    static QString stringToSign(const Config& config, const QDateTime& now, int nonce, const QString& voiceID);
    // Base64 of HMAC-SHA1 over stringToSign, keyed with the secret key.
    static QString signature(const Config& config, const QDateTime& now, int nonce, const QString& voiceID);
    // The request URL: signature first, then the sorted pairs, every name and value percent-encoded.
    static QUrl buildSignedURL(const Config& config, const QDateTime& now, int nonce, const QString& voiceID);
    static int randomNonce();

    QString liveText() const override { return finalizedText_ + currentPartial_; }

protected:
    bool hasCredentials() const override;
    WebSocketRequest buildRequest() override;
    void handleMessage(const WebSocketMessage& message) override;
    std::optional<WebSocketMessage> endOfAudioMessage() override;

private:
    void ingestResult(const QJsonObject& result);

    QString finalizedText_;
    QString currentPartial_;
};

}  // namespace tv
