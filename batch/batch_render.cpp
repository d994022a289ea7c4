#include "batch/batch_render.h"

#include "gpu/adapter_memory.h"
#include "gpu/device_recovery.h"
#include "renderer/renderer.h"
#include "scene/asset.h"

#include <filesystem>
#include <stdexcept>

// The batch road runs as far as its subsystems exist: the scene is loaded and checked,
// the renderer opens the device, loads its kernels and builds the scene on the GPU, all
// for real; then the run stops with one sentence saying where.
int runBatchRender(const std::string& programPath, const std::string& scenePath, const std::string&,
                   const std::string&, const BatchOptions& options) {
    std::filesystem::path scene(scenePath);
    if (scene.extension() == ".pstudio")
        throw std::runtime_error(
            "Batch rendering of a project file stops before loading: the batch renderer that reads projects is not "
            "built yet.");
    // The capacity check and the texture budgets measure the adapter the renderer will use.
    gpu::provideAdapterMemoryToSceneLoads();
    Asset asset(scene);
    const int width = options.outputWidth ? static_cast<int>(options.outputWidth) : 1920;
    const int height = options.outputHeight ? static_cast<int>(options.outputHeight) : 1080;
    const std::filesystem::path kernels = std::filesystem::path(programPath).parent_path() / "kernels" / "ray.dxil";
    {
        Renderer renderer(0, asset, kernels, width, height);
    }
    gpu::releaseSharedState();
    throw std::runtime_error(
        "Batch rendering stops after building the scene on the GPU: frame rendering and image output are not built "
        "yet.");
}
