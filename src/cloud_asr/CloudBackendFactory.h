#pragma once

#include "base/CloudASRBackend.h"
#include "config/Choices.h"
#include "config/Provider.h"
#include "config/VocabularySource.h"

#include <memory>

namespace tv {

// A new backend for one dictation with the provider's cloud speech service: Speechmatics,
// Deepgram and Soniox take the vocabulary, Volcengine the mode and the vocabulary, the others
// nothing. None for providers that are not cloud speech services, or not built yet.
std::shared_ptr<CloudASRBackend> makeCloudASRBackend(Provider provider, VolcengineMode volcengineMode,
                                                     std::shared_ptr<VocabularySource> vocabulary);

}  // namespace tv
