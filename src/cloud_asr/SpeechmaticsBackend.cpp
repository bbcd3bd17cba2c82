#include "cloud_asr/SpeechmaticsBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"

namespace tv {

SpeechmaticsBackend::SpeechmaticsBackend(std::shared_ptr<VocabularySource> vocabulary)
    : StreamingBackend(SpeechmaticsClient::serviceWording()), vocabulary_(std::move(vocabulary)) {}

QString SpeechmaticsBackend::language(const std::optional<QString>& preferred, const QString& override) {
    if (!override.isEmpty()) return override;
    const QString lower = preferred.value_or(QString()).toLower();
    if (lower == QLatin1String("zh")) return QStringLiteral("cmn");
    if (lower.isEmpty()) return QStringLiteral("en");
    return lower;
}

QUrl SpeechmaticsBackend::endpoint() {
    const QString setting = PreferencesStore::shared().speechmaticsEndpoint();
    if (!setting.isEmpty()) {
        const QUrl url(setting, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) return url;
    }
    return CloudEndpoints::withOverride(Provider::Speechmatics, CloudEndpoints::speechmatics());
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
    const QString operatingPoint = prefs.speechmaticsOperatingPoint();
    config.operatingPoint = operatingPoint.isEmpty() ? QStringLiteral("enhanced") : operatingPoint;
    config.enablePartials = true;
    return config;
}

std::shared_ptr<StreamingClient> SpeechmaticsBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<SpeechmaticsClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
