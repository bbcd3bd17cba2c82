#pragma once

#include "cloud_asr/StreamingBackend.h"
#include "cloud_asr/VolcengineClient.h"
#include "config/Choices.h"
#include "config/VocabularySource.h"

namespace tv {

// Volcengine dictation: volcengineAppID (a plain setting), volcengineAccessToken (credential),
// volcengineResourceID; the mode picks the endpoint, rescoring and whether a language is sent;
// the vocabulary becomes hot words.
class VolcengineBackend : public StreamingBackend {
public:
    VolcengineBackend(VolcengineMode mode, std::shared_ptr<VocabularySource> vocabulary = nullptr);

    // "zh", "en", "ja", "ko" to their regional forms (exact case); others unchanged; none for none.
    static std::optional<QString> bcp47Language(const std::optional<QString>& language);
    VolcengineClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;
    bool holdsBackLastPacket() const override { return true; }
    bool logsTransportErrorAfterCancel() const override { return true; }

private:
    VolcengineMode mode_;
    std::shared_ptr<VocabularySource> vocabulary_;
};

}  // namespace tv
