#include "cloud_asr/DashScopeBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

DashScopeBackend::DashScopeBackend() : StreamingBackend(DashScopeClient::serviceWording()) {}

QStringList DashScopeBackend::languageHints(const std::optional<QString>& preferred) {
    if (!preferred || preferred->isEmpty()) return {};
    return {*preferred};
}

DashScopeClient::Config DashScopeBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    DashScopeClient::Config config;
    config.apiKey = prefs.dashscopeAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    config.model = SpeechDefaults::dashscopeModel(prefs.dashscopeModel());
    config.endpoint = CloudEndpoints::withOverride(Provider::Dashscope, CloudEndpoints::dashscope());
    config.languageHints = languageHints(preferredLanguage);
    config.vocabularyID = prefs.dashscopeVocabularyID();
    config.enableSemanticPunctuation = true;
    return config;
}

std::shared_ptr<StreamingClient> DashScopeBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<DashScopeClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
