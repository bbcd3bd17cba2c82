#pragma once

#include "platform/llm/EngineDevice.h"

#include <QByteArray>

#include <cstdlib>
#include <unistd.h>

namespace tv::bench {

// Before anything else in main: where the engines find no GPU, the program starts again with
// Mesa's software device (Vulkan device 0) made visible, which ggml shows only when named, so the
// Vulkan rows have a device. Nothing changes where there is a GPU or the variable is set.
inline void showSoftwareVulkanDeviceWithoutGpu(char** argv) {
    if (!qgetenv("GGML_VK_VISIBLE_DEVICES").isEmpty() || EngineDevice::firstGpu()) return;
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    execv("/proc/self/exe", argv);
}

// The engines' CPU runs, the reference rows, while it lives.
class ForcedCpu {
public:
    ForcedCpu() { qputenv("TALVARON_FORCE_CPU", "1"); }
    ~ForcedCpu() { qunsetenv("TALVARON_FORCE_CPU"); }
    ForcedCpu(const ForcedCpu&) = delete;
    ForcedCpu& operator=(const ForcedCpu&) = delete;
};

}  // namespace tv::bench
