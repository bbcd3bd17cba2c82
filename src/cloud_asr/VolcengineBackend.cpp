#include "cloud_asr/VolcengineBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"

namespace tv {

VolcengineBackend::VolcengineBackend(VolcengineMode mode, std::shared_ptr<VocabularySource> vocabulary)
    : StreamingBackend(VolcengineClient::serviceWording()), mode_(mode), vocabulary_(std::move(vocabulary)) {}

std::optional<QString> VolcengineBackend::bcp47Language(const std::optional<QString>& language) {
    if (!language || language->isEmpty()) return std::nullopt;
    if (*language == QLatin1String("zh")) return QStringLiteral("zh-CN");
    if (*language == QLatin1String("en")) return QStringLiteral("en-US");
    if (*language == QLatin1String("ja")) return QStringLiteral("ja-JP");
    if (*language == QLatin1String("ko")) return QStringLiteral("ko-KR");
    return language;
}

VolcengineClient::Config VolcengineBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    VolcengineClient::Config config;
    config.appID = prefs.volcengineAppID();
    config.accessToken = prefs.volcengineAccessToken();
    if (config.appID.isEmpty() || config.accessToken.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    if (vocabulary_) {
        vocabulary_->reloadIfChanged();
        config.hotWords = vocabulary_->currentEntries();
    }
    if (mode_ == VolcengineMode::Polished) config.language = bcp47Language(preferredLanguage);
    config.resourceID = prefs.volcengineResourceID();
    config.endpoint = CloudEndpoints::withOverride(Provider::Volcengine, CloudEndpoints::volcengine(mode_));
    config.enableRescoring = enableRescoring(mode_);
    config.showUtterances = true;
    return config;
}

std::shared_ptr<StreamingClient> VolcengineBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<VolcengineClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
