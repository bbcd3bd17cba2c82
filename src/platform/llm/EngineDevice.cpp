#include "platform/llm/EngineDevice.h"

#include "base/Logger.h"

#include <ggml-backend.h>

#include <QStringList>

#include <exception>
#include <utility>

namespace tv::EngineDevice {
namespace {

bool isGpu(ggml_backend_dev_t dev) {
    const auto type = ggml_backend_dev_type(dev);
    return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

}  // namespace

std::optional<QString> cpuUnsupported() {
#if defined(__x86_64__)
    // Literals each: the builtin takes no variable. The list follows the engines' ARCH flags.
    const std::pair<const char*, bool> features[] = {
        {"AVX", __builtin_cpu_supports("avx") != 0},    {"AVX2", __builtin_cpu_supports("avx2") != 0},
        {"FMA", __builtin_cpu_supports("fma") != 0},    {"F16C", __builtin_cpu_supports("f16c") != 0},
        {"BMI2", __builtin_cpu_supports("bmi2") != 0},  {"SSE 4.2", __builtin_cpu_supports("sse4.2") != 0}};
    QStringList missing;
    for (const auto& [name, present] : features)
        if (!present) missing << QString::fromLatin1(name);
    if (missing.isEmpty()) return std::nullopt;
    return QStringLiteral("This processor lacks %1, which the on-device engines of this build need: on-device "
                          "transcription and polishing cannot run here (the cloud services can).")
        .arg(missing.join(QStringLiteral(", ")));
#else
    return std::nullopt;
#endif
}

std::optional<Gpu> firstGpu() {
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        if (!isGpu(dev)) continue;
        std::size_t free = 0, total = 0;
        ggml_backend_dev_memory(dev, &free, &total);
        Gpu gpu;
        gpu.device = dev;
        gpu.name = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(ggml_backend_dev_name(dev)),
                                                 QString::fromUtf8(ggml_backend_dev_description(dev)));
        gpu.label = QStringLiteral("%1, %2 MiB, %3 MiB free").arg(gpu.name).arg(total >> 20).arg(free >> 20);
        return gpu;
    }
    return std::nullopt;
}

bool cpuForced() {
    const QByteArray value = qgetenv("TALVARON_FORCE_CPU");
    return !value.isEmpty() && value != "0";
}

bool loadOnFirstGpu(const QString& tag, const std::function<Outcome(const Gpu*)>& load) {
    const std::optional<Gpu> gpu = cpuForced() ? std::nullopt : firstGpu();
    if (gpu) {
        Outcome onGpu = Outcome::Failed;
        QString why;
        // The Vulkan backend reports some device failures (lost device, memory) as exceptions.
        try {
            onGpu = load(&*gpu);
        } catch (const std::exception& e) {
            why = QStringLiteral(" (%1)").arg(QString::fromUtf8(e.what()));
        }
        if (onGpu == Outcome::Loaded) {
            Logger::info(QStringLiteral("[%1] Model on the GPU %2").arg(tag, gpu->label));
            return true;
        }
        if (onGpu == Outcome::GiveUp) return false;
        Logger::error(QStringLiteral("[%1] The GPU %2 could not take the model%3; loading it on the CPU")
                          .arg(tag, gpu->label, why));
        return load(nullptr) == Outcome::Loaded;
    }
    if (load(nullptr) != Outcome::Loaded) return false;
    Logger::info(QStringLiteral("[%1] Model on the CPU (%2)")
                     .arg(tag, cpuForced() ? QStringLiteral("TALVARON_FORCE_CPU is set")
                                           : QStringLiteral("no GPU found")));
    return true;
}

}  // namespace tv::EngineDevice
