#include "cloud_asr/AssemblyAIBackend.h"

#include "cloud_asr/CloudEndpoints.h"
#include "config/PreferencesStore.h"

namespace tv {

AssemblyAIBackend::AssemblyAIBackend() : StreamingBackend(AssemblyAIClient::serviceWording()) {}

AssemblyAIClient::Config AssemblyAIBackend::makeConfig() const {
    PreferencesStore& prefs = PreferencesStore::shared();
    AssemblyAIClient::Config config;
    config.apiKey = prefs.assemblyAIAPIKey();
    if (config.apiKey.isEmpty()) throw CloudStreamingError::missingCredentials(wording());
    config.endpoint = CloudEndpoints::withOverride(Provider::AssemblyAI, CloudEndpoints::assemblyAI());
    config.sampleRate = 16000;
    config.formatTurns = prefs.assemblyAIFormatTurns();
    config.speechModel = CloudEndpoints::assemblyAISpeechModel();
    return config;
}

std::shared_ptr<StreamingClient> AssemblyAIBackend::makeClient(const std::optional<QString>&) {
    return clientWith<AssemblyAIClient>(makeConfig());
}

}  // namespace tv
