#pragma once

#include "cloud_asr/StreamingBackend.h"
#include "cloud_asr/TencentASRClient.h"

namespace tv {

// Tencent dictation: tencentAppID (a plain setting), tencentSecretID and tencentSecretKey
// (credentials), tencentEngineModel, tencentHotwordID. No vocabulary is sent. The service refuses
// more than 3 s of audio within a second, so packets leave at least 40 ms apart.
class TencentASRBackend : public StreamingBackend {
public:
    TencentASRBackend();

    // A non-empty override as stored; "en", "ja", "ko" (any case) give their 16k models;
    // everything else "16k_zh".
    static QString engineModel(const std::optional<QString>& preferred, const QString& override);
    TencentASRClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;
    std::chrono::milliseconds minimumPacketInterval() const override { return std::chrono::milliseconds(40); }
};

}  // namespace tv
