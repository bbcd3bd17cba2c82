#include "platform/llm/EngineLog.h"

#include "base/Logger.h"

#include <llama.h>
#include <whisper.h>

#include <mutex>

namespace tv::EngineLog {
namespace {

thread_local const std::atomic_bool* tlAbort = nullptr;

void route(ggml_log_level level, const char* text, void*) {
    // Only errors: the engines are chatty at every other level.
    if (level != GGML_LOG_LEVEL_ERROR || !text) return;
    if (tlAbort && *tlAbort) return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty()) Logger::error(QStringLiteral("[engine] ") + line);
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(route, nullptr);
        llama_log_set(route, nullptr);
    });
}

void setAbortFlagForThisThread(const std::atomic_bool* abort) { tlAbort = abort; }

}  // namespace tv::EngineLog
