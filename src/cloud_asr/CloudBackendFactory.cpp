#include "cloud_asr/CloudBackendFactory.h"

#include "cloud_asr/AssemblyAIBackend.h"
#include "cloud_asr/DashScopeBackend.h"
#include "cloud_asr/DeepgramBackend.h"
#include "cloud_asr/IflytekBackend.h"
#include "cloud_asr/SonioxBackend.h"
#include "cloud_asr/SpeechmaticsBackend.h"
#include "cloud_asr/TencentASRBackend.h"
#include "cloud_asr/VolcengineBackend.h"

namespace tv {

std::shared_ptr<CloudASRBackend> makeCloudASRBackend(Provider provider, VolcengineMode volcengineMode,
                                                     std::shared_ptr<VocabularySource> vocabulary) {
    switch (provider) {
    case Provider::Speechmatics:
        return std::make_shared<SpeechmaticsBackend>(std::move(vocabulary));
    case Provider::Tencent:
        return std::make_shared<TencentASRBackend>();
    case Provider::Volcengine:
        return std::make_shared<VolcengineBackend>(volcengineMode, std::move(vocabulary));
    case Provider::AssemblyAI:
        return std::make_shared<AssemblyAIBackend>();
    case Provider::Deepgram:
        return std::make_shared<DeepgramBackend>(std::move(vocabulary));
    case Provider::Soniox:
        return std::make_shared<SonioxBackend>(std::move(vocabulary));
    case Provider::Dashscope:
        return std::make_shared<DashScopeBackend>();
    case Provider::Iflytek:
        return std::make_shared<IflytekBackend>();
    default:
        return nullptr;
    }
}

}  // namespace tv
