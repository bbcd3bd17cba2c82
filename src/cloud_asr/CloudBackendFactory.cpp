#include "cloud_asr/CloudBackendFactory.h"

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
    default:
        return nullptr;
    }
}

}  // namespace tv
