/*
 * Loads whisper, VAD and llama models from files for tests and hands them back as owning smart
 * pointers. The loaders start from the library's default parameters and turn the GPU off, and a
 * failed load comes back as a null pointer for the caller to test. A llama context must be freed
 * before the model it was made from, so declare the model pointer first.
 */
#pragma once

#include <llama.h>
#include <whisper.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <memory>
#include <thread>

namespace tv::test {

// A few threads: enough to exercise the engines' threaded paths, few enough for a busy CI host.
inline int engineThreads() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1, and
    // turns 16 into 4.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

struct EngineDeleter {
    void operator()(whisper_context* c) const { whisper_free(c); }
    void operator()(whisper_vad_context* c) const { whisper_vad_free(c); }
    void operator()(llama_model* m) const { llama_model_free(m); }
    void operator()(llama_context* c) const { llama_free(c); }
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using WhisperPtr = std::unique_ptr<whisper_context, EngineDeleter>;
using VadPtr = std::unique_ptr<whisper_vad_context, EngineDeleter>;
using LlamaModelPtr = std::unique_ptr<llama_model, EngineDeleter>;
using LlamaContextPtr = std::unique_ptr<llama_context, EngineDeleter>;
using SamplerPtr = std::unique_ptr<llama_sampler, EngineDeleter>;

// CPU only, as the tests' machines have no GPU.
inline WhisperPtr loadWhisper(const QString& path) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    return WhisperPtr(whisper_init_from_file_with_params(QFile::encodeName(path).constData(), params));
}

inline VadPtr loadVad(const QString& path) {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = engineThreads();
    params.use_gpu = false;
    return VadPtr(whisper_vad_init_from_file_with_params(QFile::encodeName(path).constData(), params));
}

inline LlamaModelPtr loadLlama(const QString& path) {
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    // Without mmap the weights are read into memory, so the model does not keep its file mapped.
    params.use_mmap = false;
    return LlamaModelPtr(llama_model_load_from_file(QFile::encodeName(path).constData(), params));
}

}  // namespace tv::test
