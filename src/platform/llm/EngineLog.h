#pragma once

#include <atomic>

namespace tv::EngineLog {

// Routes the error lines of ggml, whisper.cpp and llama.cpp (one callback for all three, as
// they share ggml's) to the Logger. Idempotent; any thread.
void install();

// While set on a thread, the engines' complaints there are expected (a computation being cut
// short) and dropped. Pass nullptr to clear.
void setAbortFlagForThisThread(const std::atomic_bool* abort);

}  // namespace tv::EngineLog
