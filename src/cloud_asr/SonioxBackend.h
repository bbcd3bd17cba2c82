#pragma once

#include "cloud_asr/SonioxClient.h"
#include "cloud_asr/StreamingBackend.h"
#include "config/VocabularySource.h"

namespace tv {

// Soniox dictation: sonioxAPIKey (credential), sonioxModel ("stt-rt-preview" when empty); the
// vocabulary as the context (one entry a line), the preferred language as one language hint.
class SonioxBackend : public StreamingBackend {
public:
    explicit SonioxBackend(std::shared_ptr<VocabularySource> vocabulary = nullptr);

    // Empty for none or empty; "fil" and "tl" (any case) give "tl"; otherwise the lower-cased
    // code up to its first hyphen.
    static QStringList languageHints(const std::optional<QString>& preferred);
    SonioxClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;

private:
    std::shared_ptr<VocabularySource> vocabulary_;
};

}  // namespace tv
