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

// The encoder context for a window of `sampleCount` samples on a model of `modelContext` frames
// (50 a second, 1500 for the 30 s every model has): the window's frames rounded up to whole
// blocks of 256, at least 512 frames, or 0 (the whole context) when that is not less.
// whisper.cpp's flash attention reads the encoder's keys in blocks of 256 without a mask, so a
// context between blocks would attend to rows left over from an earlier window.
int encoderContextFor(std::size_t sampleCount, int modelContext);

}  // namespace tv
