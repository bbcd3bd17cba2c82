#include "cloud_asr/SonioxBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

SonioxBackend::SonioxBackend(std::shared_ptr<VocabularySource> vocabulary)
    : StreamingBackend(SonioxClient::serviceWording()), vocabulary_(std::move(vocabulary)) {}

QStringList SonioxBackend::languageHints(const std::optional<QString>& preferred) {
    if (!preferred || preferred->isEmpty()) return {};
    const QString lower = preferred->toLower();
    if (lower == QLatin1String("fil") || lower == QLatin1String("tl")) return {QStringLiteral("tl")};
    const QStringList pieces = lower.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return {pieces.isEmpty() ? lower : pieces.first()};
}

SonioxClient::Config SonioxBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    SonioxClient::Config config;
    config.apiKey = prefs.sonioxAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    if (vocabulary_) {
        vocabulary_->reloadIfChanged();
        const QStringList entries = vocabulary_->currentEntries();
        if (!entries.isEmpty()) config.context = entries.join(QLatin1Char('\n'));
    }
    config.endpoint = CloudEndpoints::withOverride(Provider::Soniox, CloudEndpoints::soniox());
    config.model = SpeechDefaults::sonioxModel(prefs.sonioxModel());
    config.languageHints = languageHints(preferredLanguage);
    config.sampleRate = 16000;
    config.channels = 1;
    config.enableNonFinalTokens = true;
    return config;
}

std::shared_ptr<StreamingClient> SonioxBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<SonioxClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
