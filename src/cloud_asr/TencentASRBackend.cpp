#include "cloud_asr/TencentASRBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"
#include "config/SpeechDefaults.h"

namespace tv {

TencentASRBackend::TencentASRBackend() : StreamingBackend(TencentASRClient::serviceWording()) {}

QString TencentASRBackend::engineModel(const std::optional<QString>& preferred, const QString& override) {
    if (!override.isEmpty()) return override;
    const QString lower = preferred.value_or(QString()).toLower();
    if (lower == QLatin1String("en")) return QStringLiteral("16k_en");
    if (lower == QLatin1String("ja")) return QStringLiteral("16k_ja");
    if (lower == QLatin1String("ko")) return QStringLiteral("16k_ko");
    return SpeechDefaults::tencentEngineModel();
}

TencentASRClient::Config TencentASRBackend::makeConfig(const std::optional<QString>& preferredLanguage) const {
    PreferencesStore& prefs = PreferencesStore::shared();
    TencentASRClient::Config config;
    config.appID = prefs.tencentAppID();
    config.secretID = prefs.tencentSecretID();
    config.secretKey = prefs.tencentSecretKey();
    if (config.appID.isEmpty() || config.secretID.isEmpty() || config.secretKey.isEmpty())
        throw CloudStreamingError::missingCredentials(wording());
    config.engineModel = engineModel(preferredLanguage, prefs.tencentEngineModel());
    config.hotwordID = prefs.tencentHotwordID();
    config.endpoint = CloudEndpoints::withOverride(Provider::Tencent, CloudEndpoints::tencent());
    return config;
}

std::shared_ptr<StreamingClient> TencentASRBackend::makeClient(const std::optional<QString>& preferredLanguage) {
    return clientWith<TencentASRClient>(makeConfig(preferredLanguage));
}

}  // namespace tv
