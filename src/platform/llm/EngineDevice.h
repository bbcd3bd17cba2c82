#pragma once

#include <QString>

#include <functional>
#include <optional>

struct ggml_backend_device;

namespace tv::EngineDevice {

// A GPU of the engines' backends (Vulkan), as whisper.cpp and llama.cpp name it.
struct Gpu {
    ggml_backend_device* device = nullptr;
    QString name;   // ggml's name and the driver's description
    QString label;  // the name and the memory, for the log
};

enum class Outcome { Loaded, Failed, GiveUp };

// Why the engines cannot run on this processor, or nothing: their CPU code is built for x86-64
// with AVX2, FMA, F16C, BMI2 and SSE 4.2 (cmake/Engines.cmake), and the first call into it on a
// processor without one of them would end the program on an illegal instruction. Checked before
// any model loads; nothing else in the program needs them.
std::optional<QString> cpuUnsupported();

// The first GPU-type device of the backends, whatever TALVARON_FORCE_CPU says.
std::optional<Gpu> firstGpu();

// True while TALVARON_FORCE_CPU is set to anything but "" or "0": the engines skip the GPU.
bool cpuForced();

// Runs `load` on the first GPU the backends offer (none under TALVARON_FORCE_CPU), and once more
// with nullptr, the CPU, when that try fails (GiveUp, such as on a cancel, ends it). Logs one line
// under `tag` saying where the model went. True when it loaded.
bool loadOnFirstGpu(const QString& tag, const std::function<Outcome(const Gpu*)>& load);

}  // namespace tv::EngineDevice
