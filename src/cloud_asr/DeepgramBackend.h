#pragma once

#include "cloud_asr/DeepgramClient.h"
#include "cloud_asr/StreamingBackend.h"
#include "config/VocabularySource.h"

namespace tv {

// Deepgram dictation: deepgramAPIKey (credential), deepgramModel ("nova-2" when empty); the
// vocabulary as keywords, the preferred language as a BCP-47 tag.
class DeepgramBackend : public StreamingBackend {
public:
    explicit DeepgramBackend(std::shared_ptr<VocabularySource> vocabulary = nullptr);

    // None for none or empty; the table's codes (any case) mapped; everything else unchanged.
    static std::optional<QString> bcp47Language(const std::optional<QString>& preferred);
    DeepgramClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;

private:
    std::shared_ptr<VocabularySource> vocabulary_;
};

}  // namespace tv
