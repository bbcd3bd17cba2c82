#include "cloud_asr/SpeechmaticsBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

SpeechmaticsBackend::SpeechmaticsBackend(std::shared_ptr<VocabularySource> vocabulary)
    : StreamingBackend(SpeechmaticsClient::serviceWording()), vocabulary_(std::move(vocabulary)) {}

QString SpeechmaticsBackend::language(const std::optional<QString>& preferred, const QString& override) {
    if (!override.isEmpty()) return override;
    const QString lower = preferred.value_or(QString()).toLower();
    if (lower == QLatin1String("zh")) return QStringLiteral("cmn");
    if (lower.isEmpty()) return SpeechDefaults::speechmaticsLanguage();
    return lower;
}

QUrl SpeechmaticsBackend::endpoint() {
    const std::optional<QUrl> url = CloudEndpoints::speechmaticsFor(PreferencesStore::shared().speechmaticsEndpoint());
    if (!url) throw CloudStreamingError::invalidEndpoint(SpeechmaticsClient::serviceWording());
    return *url;
}

SpeechmaticsClient::Config SpeechmaticsBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    SpeechmaticsClient::Config config;
    config.apiKey = prefs.speechmaticsAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    config.endpoint = endpoint();
    if (vocabulary_) {
        vocabulary_->reloadIfChanged();
        config.additionalVocab = vocabulary_->currentEntries();
    }
    config.language = language(preferredLanguage, prefs.speechmaticsLanguage());
    config.operatingPoint = SpeechDefaults::speechmaticsOperatingPoint(prefs.speechmaticsOperatingPoint());
    config.enablePartials = true;
    return config;
}

std::shared_ptr<StreamingClient> SpeechmaticsBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<SpeechmaticsClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
