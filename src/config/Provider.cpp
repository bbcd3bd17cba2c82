#include "config/Provider.h"

namespace tv {

QString rawValue(Provider p) {
    switch (p) {
        case Provider::LocalWhisper:
            return QStringLiteral("local_whisper");
        case Provider::LocalMLX:
            return QStringLiteral("local_mlx");
        case Provider::Volcengine:
            return QStringLiteral("volcengine");
        case Provider::Doubao:
            return QStringLiteral("doubao");
        case Provider::OpenAICompat:
            return QStringLiteral("openai_compat");
        case Provider::Dashscope:
            return QStringLiteral("dashscope");
        case Provider::Deepgram:
            return QStringLiteral("deepgram");
        case Provider::Soniox:
            return QStringLiteral("soniox");
        case Provider::Tencent:
            return QStringLiteral("tencent");
        case Provider::AssemblyAI:
            return QStringLiteral("assemblyai");
        case Provider::Iflytek:
            return QStringLiteral("iflytek");
        case Provider::Speechmatics:
            return QStringLiteral("speechmatics");
    }
    return {};
}

QString displayName(Provider p) {
    switch (p) {
        case Provider::LocalWhisper:
            return QStringLiteral("Local Whisper");
        // The on-device LLM runs on llama.cpp here, so the label names no other runtime.
        case Provider::LocalMLX:
            return QStringLiteral("Local LLM (Qwen)");
        case Provider::Volcengine:
            return QStringLiteral("Volcengine Doubao ASR");
        case Provider::Doubao:
            return QStringLiteral("Doubao Ark");
        case Provider::OpenAICompat:
            return QStringLiteral("OpenAI-compatible");
        case Provider::Dashscope:
            return QStringLiteral("Alibaba Fun-ASR");
        case Provider::Deepgram:
            return QStringLiteral("Deepgram");
        case Provider::Soniox:
            return QStringLiteral("Soniox");
        case Provider::Tencent:
            return QStringLiteral("Tencent ASR");
        case Provider::AssemblyAI:
            return QStringLiteral("AssemblyAI");
        case Provider::Iflytek:
            return QStringLiteral("iFlytek 讯飞");
        case Provider::Speechmatics:
            return QStringLiteral("Speechmatics");
    }
    return {};
}

bool supportsLLM(Provider p) {
    return p == Provider::LocalMLX || p == Provider::Doubao || p == Provider::OpenAICompat;
}

bool supportsASR(Provider p) { return !supportsLLM(p); }

VocabularySupport vocabularySupport(Provider p) {
    switch (p) {
        case Provider::Dashscope:
            return VocabularySupport::serverSideLibrary(QStringLiteral(
                "Bailian console > 模型广场 > 定制热词; paste the vocabulary ID into the field above."));
        case Provider::Tencent:
            return VocabularySupport::serverSideLibrary(QStringLiteral(
                "Tencent ASR console > 热词管理; paste the hot-word ID into the field above."));
        case Provider::AssemblyAI:
            return VocabularySupport::unsupported(QStringLiteral(
                "Universal-Streaming v3 doesn't accept inline hot words. Vocabulary still biases the "
                "LLM polish stage."));
        case Provider::Iflytek:
            return VocabularySupport::unsupported(QStringLiteral(
                "RTASR doesn't accept inline hot words on the realtime endpoint. Vocabulary still "
                "biases the LLM polish stage."));
        default:
            return VocabularySupport::inlineTerms();
    }
}

const QList<Provider>& providersSupportingASR() {
    static const QList<Provider> list = [] {
        QList<Provider> out;
        for (Provider p : allCases<Provider>())
            if (supportsASR(p)) out.append(p);
        return out;
    }();
    return list;
}

const QList<Provider>& providersSupportingLLM() {
    static const QList<Provider> list = [] {
        QList<Provider> out;
        for (Provider p : allCases<Provider>())
            if (supportsLLM(p)) out.append(p);
        return out;
    }();
    return list;
}

QList<RequiredSetting> asrRequiredSettings(Provider p) {
    auto plain = [](const char* k) { return RequiredSetting{QString::fromLatin1(k), false}; };
    auto secret = [](const char* k) { return RequiredSetting{QString::fromLatin1(k), true}; };
    switch (p) {
        case Provider::Volcengine:
            return {plain("volcengineAppID"), secret("volcengineAccessToken")};
        case Provider::Dashscope:
            return {secret("dashscopeAPIKey")};
        case Provider::Deepgram:
            return {secret("deepgramAPIKey")};
        case Provider::Soniox:
            return {secret("sonioxAPIKey")};
        case Provider::Tencent:
            return {plain("tencentAppID"), secret("tencentSecretID"), secret("tencentSecretKey")};
        case Provider::AssemblyAI:
            return {secret("assemblyAIAPIKey")};
        case Provider::Iflytek:
            return {secret("iflytekAPIKey"), plain("iflytekAppID")};
        case Provider::Speechmatics:
            return {secret("speechmaticsAPIKey")};
        default:
            return {};
    }
}

bool isASRConfigured(Provider p, const std::function<QString(const RequiredSetting&)>& read) {
    for (const RequiredSetting& s : asrRequiredSettings(p)) {
        if (read(s).isEmpty()) return false;
    }
    return true;
}

}  // namespace tv
