// The fuzz build leaves out the sources that call into the engines (cmake/Engines.cmake). A
// target never loads a model, but its libraries' batches reach the on-device polisher's host,
// which names this factory: it stands here, and a run that does get to it ends loudly.
#include "platform/llm/LlmRuntime.h"

#include <cstdio>
#include <cstdlib>

namespace tv {

std::shared_ptr<LlmRuntime> llamaRuntime() {
    std::fputs("fuzz build: no engine is linked into this program\n", stderr);
    std::abort();
}

}  // namespace tv
