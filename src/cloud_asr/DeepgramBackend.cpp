#include "cloud_asr/DeepgramBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

DeepgramBackend::DeepgramBackend(std::shared_ptr<VocabularySource> vocabulary)
    : StreamingBackend(DeepgramClient::serviceWording()), vocabulary_(std::move(vocabulary)) {}

std::optional<QString> DeepgramBackend::bcp47Language(const std::optional<QString>& preferred) {
    if (!preferred || preferred->isEmpty()) return std::nullopt;
    const QString lower = preferred->toLower();
    if (lower == QLatin1String("en")) return QStringLiteral("en-US");
    if (lower == QLatin1String("fil") || lower == QLatin1String("tl")) return QStringLiteral("tl");
    static const QStringList same{"zh", "ja", "ko", "es", "fr", "de", "it", "pt", "ru",
                                  "ar", "hi", "th", "vi", "id", "ms"};
    if (same.contains(lower)) return lower;
    return preferred;
}

DeepgramClient::Config DeepgramBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    DeepgramClient::Config config;
    config.apiKey = prefs.deepgramAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    if (vocabulary_) {
        vocabulary_->reloadIfChanged();
        config.keywords = vocabulary_->currentEntries();
    }
    config.model = SpeechDefaults::deepgramModel(prefs.deepgramModel());
    config.language = bcp47Language(preferredLanguage);
    config.endpoint = CloudEndpoints::withOverride(Provider::Deepgram, CloudEndpoints::deepgram());
    return config;
}

std::shared_ptr<StreamingClient> DeepgramBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<DeepgramClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
