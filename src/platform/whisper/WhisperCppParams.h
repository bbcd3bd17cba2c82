#pragma once

#include "platform/whisper/WhisperEngine.h"

#include <whisper.h>

#include <string>
#include <vector>

namespace tv {

// whisper_full_params for our decoding options, with the storage its pointers refer to. Not
// copyable: the params point into the object.
struct WhisperCppFullParams {
    WhisperCppFullParams(const WhisperDecodingOptions& options, int threads, const QString& vadModelPath);
    WhisperCppFullParams(const WhisperCppFullParams&) = delete;
    WhisperCppFullParams& operator=(const WhisperCppFullParams&) = delete;

    whisper_full_params params;
    std::string language;
    std::string vadModelPath;
    std::vector<whisper_token> promptTokens;
};

}  // namespace tv
