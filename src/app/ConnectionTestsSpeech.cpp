// The connection tests' real exchanges: the chat-completions polisher and one client per cloud
// speech service, configured as the test wants it (no vocabulary, hot words or dictation
// language; fixed audio format) on the same built-in endpoints as the backends.
#include "app/ConnectionTests.h"

#include "cloud_asr/AssemblyAIClient.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DashScopeClient.h"
#include "cloud_asr/DeepgramClient.h"
#include "cloud_asr/IflytekClient.h"
#include "cloud_asr/SonioxClient.h"
#include "cloud_asr/SpeechmaticsClient.h"
#include "cloud_asr/CloudStreamingError.h"
#include "cloud_asr/TencentASRClient.h"
#include "cloud_asr/VolcengineClient.h"
#include "config/SpeechDefaults.h"
#include "refinement/RemoteOpenAIPolisher.h"

#include <QPointer>
#include <QTimer>

namespace tv {
namespace {

// Starts a new client, then cancels it (close code 1001) before the outcome is reported.
template <class Client>
ConnectionTests::SpeechHandshake handshake(typename Client::Config config) {
    return [config = std::move(config)](QObject* receiver, std::function<void(std::optional<QString>)> report) {
        auto client = std::make_shared<Client>();
        client->configure(config);
        ConnectionTests::holdUntilGone(receiver, client);
        QPointer<QObject> guard(receiver);
        client->startSession([weak = std::weak_ptr<Client>(client), guard,
                              report = std::move(report)](std::exception_ptr error) {
            const std::optional<QString> text = error ? std::optional<QString>(describe(error)) : std::nullopt;
            if (const auto client = weak.lock()) client->cancel();
            if (guard) report(text);
        });
    };
}

}  // namespace

ConnectionTests::SpeechHandshake ConnectionTests::speechHandshake(Provider provider, const PreferencesStore& store) {
    switch (provider) {
    case Provider::Volcengine: {
        VolcengineConfig c;
        c.appID = store.volcengineAppID();
        c.accessToken = store.volcengineAccessToken();
        c.resourceID = store.volcengineResourceID();
        // The streaming endpoint, whatever mode the dictations use.
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::volcengine(VolcengineMode::Faithful));
        c.enableRescoring = true;
        c.language = std::nullopt;
        c.showUtterances = false;
        return handshake<VolcengineClient>(c);
    }
    case Provider::Dashscope: {
        DashScopeConfig c;
        c.apiKey = store.dashscopeAPIKey();
        c.model = SpeechDefaults::dashscopeModel(store.dashscopeModel());
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::dashscope());
        c.languageHints = {};
        c.vocabularyID = store.dashscopeVocabularyID();
        c.enableSemanticPunctuation = true;
        return handshake<DashScopeClient>(c);
    }
    case Provider::Deepgram: {
        DeepgramConfig c;
        c.apiKey = store.deepgramAPIKey();
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::deepgram());
        c.model = SpeechDefaults::deepgramModel(store.deepgramModel());
        c.language = std::nullopt;
        c.sampleRate = 16000;
        c.channels = 1;
        c.keywords = {};
        c.punctuate = true;
        c.smartFormat = true;
        c.interimResults = true;
        return handshake<DeepgramClient>(c);
    }
    case Provider::AssemblyAI: {
        AssemblyAIConfig c;
        c.apiKey = store.assemblyAIAPIKey();
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::assemblyAI());
        c.sampleRate = 16000;
        c.formatTurns = store.assemblyAIFormatTurns();
        // The service refuses a session without one; the dictations send the same.
        c.speechModel = CloudEndpoints::assemblyAISpeechModel();
        return handshake<AssemblyAIClient>(c);
    }
    case Provider::Iflytek: {
        IflytekConfig c;
        c.appID = store.iflytekAppID();
        c.apiKey = store.iflytekAPIKey();
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::iflytek());
        c.lang = SpeechDefaults::iflytekLang(store.iflytekLang());
        return handshake<IflytekClient>(c);
    }
    case Provider::Soniox: {
        SonioxConfig c;
        c.apiKey = store.sonioxAPIKey();
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::soniox());
        c.model = SpeechDefaults::sonioxModel(store.sonioxModel());
        c.sampleRate = 16000;
        c.channels = 1;
        c.context = std::nullopt;
        c.enableNonFinalTokens = true;
        return handshake<SonioxClient>(c);
    }
    case Provider::Tencent: {
        TencentASRConfig c;
        c.appID = store.tencentAppID();
        c.secretID = store.tencentSecretID();
        c.secretKey = store.tencentSecretKey();
        c.engineModel = SpeechDefaults::tencentEngineModel(store.tencentEngineModel());
        c.hotwordID = store.tencentHotwordID();
        c.endpoint = CloudEndpoints::withOverride(provider, CloudEndpoints::tencent());
        return handshake<TencentASRClient>(c);
    }
    case Provider::Speechmatics: {
        SpeechmaticsConfig c;
        c.apiKey = store.speechmaticsAPIKey();
        const std::optional<QUrl> endpoint = CloudEndpoints::speechmaticsFor(store.speechmaticsEndpoint());
        if (!endpoint) {
            const QString why = CloudStreamingError::invalidEndpoint(SpeechmaticsClient::serviceWording()).description();
            return [why](QObject*, std::function<void(std::optional<QString>)> report) { report(why); };
        }
        c.endpoint = *endpoint;
        c.language = SpeechDefaults::speechmaticsLanguage(store.speechmaticsLanguage());
        c.operatingPoint = SpeechDefaults::speechmaticsOperatingPoint(store.speechmaticsOperatingPoint());
        c.enablePartials = true;
        return handshake<SpeechmaticsClient>(c);
    }
    default:
        return {};
    }
}

ConnectionTests::Factories ConnectionTests::standardFactories(
    std::function<std::unique_ptr<Polisher>(Provider)> providerPolisher, PreferencesStore& store) {
    Factories f;
    f.remotePolisher = [](const RemotePolisherSettings& settings) -> std::unique_ptr<Polisher> {
        return std::make_unique<RemoteOpenAIPolisher>(settings);
    };
    f.providerPolisher = std::move(providerPolisher);
    f.speechHandshake = [&store](Provider provider) { return speechHandshake(provider, store); };
    return f;
}

}  // namespace tv
