#include "cloud_asr/CloudBackendFactory.h"

#include "cloud_asr/SpeechmaticsBackend.h"

namespace tv {

std::shared_ptr<CloudASRBackend> makeCloudASRBackend(Provider provider, VolcengineMode volcengineMode,
                                                     std::shared_ptr<VocabularySource> vocabulary) {
    Q_UNUSED(volcengineMode);
    switch (provider) {
    case Provider::Speechmatics:
        return std::make_shared<SpeechmaticsBackend>(std::move(vocabulary));
    default:
        return nullptr;
    }
}

}  // namespace tv
