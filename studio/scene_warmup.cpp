#include "studio/scene_warmup.h"

#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "scene/asset.h"
#include "studio/session_shell.h"
#include "studio/session_steps.h"

namespace {

// Both kernel families: which one a frame takes is known only once the scene is built.
constexpr int kBothFamilies = 3;

}  // namespace

void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene) {
    runGuardedStep(SessionStep::ShaderWarmup, studioShell(), [&] {
        const std::filesystem::path folder = kernelPath.parent_path();
        const bool shadow = scene.materialVersion == 3 || scene.materialVersion == 9 || scene.hasShadowGlass();
        const gpu::KernelList kernels = gpu::listOpenKernels(folder, scene.materialVersion >= 5,
                                                             scene.materialVersion >= 8, shadow, false, kBothFamilies);
        gpu::ShaderWarmup::instance().enqueue(kernels, 0, 2);
        gpu::queueOpenWarmup(folder, scene.materialVersion, scene.materialRecords != nullptr, shadow, kernels);
    });
}
