// Engine start-up shared by every test in this binary: the llama backend once, and engine logs
// reduced to their errors (through our Logger, so a failing test shows why).
#include "base/Logger.h"

#include <gtest/gtest.h>
#include <llama.h>
#include <whisper.h>

#include <QString>

namespace {

void errorsOnly(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR && text) tv::Logger::error(QString::fromUtf8(text).trimmed());
}

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ggml_log_set(errorsOnly, nullptr);
        whisper_log_set(errorsOnly, nullptr);
        llama_log_set(errorsOnly, nullptr);
        llama_backend_init();
    }
    void TearDown() override { llama_backend_free(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
