#pragma once

#include "cloud_asr/IflytekClient.h"
#include "cloud_asr/StreamingBackend.h"

namespace tv {

// iFlytek dictation: iflytekAppID (a plain setting), iflytekAPIKey (credential), iflytekLang.
// No vocabulary is sent.
class IflytekBackend : public StreamingBackend {
public:
    IflytekBackend();

    // A non-empty override as stored; "en" (any case) as "en"; everything else "cn".
    static QString lang(const std::optional<QString>& preferred, const QString& override);
    IflytekClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;
};

}  // namespace tv
