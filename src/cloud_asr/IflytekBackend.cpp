#include "cloud_asr/IflytekBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

IflytekBackend::IflytekBackend() : StreamingBackend(IflytekClient::serviceWording()) {}

QString IflytekBackend::lang(const std::optional<QString>& preferred, const QString& override) {
    if (!override.isEmpty()) return override;
    return preferred.value_or(QString()).toLower() == QLatin1String("en") ? QStringLiteral("en") : SpeechDefaults::iflytekLang();
}

IflytekClient::Config IflytekBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    IflytekClient::Config config;
    config.appID = prefs.iflytekAppID();
    if (config.appID.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    config.apiKey = prefs.iflytekAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    config.lang = lang(preferredLanguage, prefs.iflytekLang());
    config.endpoint = CloudEndpoints::withOverride(Provider::Iflytek, CloudEndpoints::iflytek());
    return config;
}

std::shared_ptr<StreamingClient> IflytekBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<IflytekClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
