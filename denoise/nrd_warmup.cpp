#include "denoise/nrd_warmup.h"

#include <chrono>
#include <stdexcept>

#include "denoise/nrd_denoiser.h"

namespace gpu {

// A throw-away denoiser at 1920 × 1080 with a 16 ms frame builds every pipeline of the
// real-time denoiser, so the first viewport that enables it finds them ready.
double warmNrdPipelines() {
    const auto start = std::chrono::steady_clock::now();
    sgpu::Ref<sgpu::Device> device;
    if (sgpu::failed(sgpu::createDevice(nullptr, sgpu::FeatureLevel::Level12_0, device.put())))
        throw std::runtime_error("No GPU device for the denoiser's pipelines.");
    NrdDenoiser::create(device.get(), 1920, 1080, 16.0f);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace gpu
