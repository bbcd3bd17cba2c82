#pragma once

#include "cloud_asr/SpeechmaticsClient.h"
#include "cloud_asr/StreamingBackend.h"
#include "config/VocabularySource.h"

namespace tv {

// Speechmatics dictation: settings speechmaticsAPIKey (credential), speechmaticsEndpoint,
// speechmaticsLanguage, speechmaticsOperatingPoint; the vocabulary as additional_vocab.
class SpeechmaticsBackend : public StreamingBackend {
public:
    explicit SpeechmaticsBackend(std::shared_ptr<VocabularySource> vocabulary = nullptr);

    // A non-empty override as stored; otherwise the preferred language lower-cased, "zh" as
    // "cmn", none as "en".
    static QString language(const std::optional<QString>& preferred, const QString& override);
    // CloudEndpoints::speechmaticsFor the setting speechmaticsEndpoint; throws invalidEndpoint when
    // the setting names no WebSocket URL, so a typo never sends the audio and key elsewhere.
    static QUrl endpoint();
    // The client's Config from the settings; throws missingCredentials without a key.
    SpeechmaticsClient::Config makeConfig(const std::optional<QString>& preferredLanguage) const;

protected:
    std::shared_ptr<StreamingClient> makeClient(const std::optional<QString>& preferredLanguage) override;

private:
    std::shared_ptr<VocabularySource> vocabulary_;
};

}  // namespace tv
