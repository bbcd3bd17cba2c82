#pragma once

#include "cloud_asr/DashScopeClient.h"
#include "cloud_asr/StreamingBackend.h"

namespace tv {

// DashScope dictation: dashscopeAPIKey (credential), dashscopeModel ("fun-asr-realtime" when
// empty), dashscopeVocabularyID (a hot-word list kept on the service). The user's vocabulary file
// is not sent. A transport error after cancel() is logged.
class DashScopeBackend : public StreamingBackend {
public:
    DashScopeBackend();

    // The preferred language unchanged as the one hint; none for none or empty.
    static QStringList languageHints(const std::optional<QString>& preferred);
    DashScopeClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;
    bool logsTransportErrorAfterCancel() const override { return true; }
};

}  // namespace tv
