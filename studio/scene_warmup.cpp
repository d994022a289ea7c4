/*
 * Queues shader kernels in two passes, because the facts they depend on arrive at different times.
 * The material version and shadow glass are read from the asset before it opens; the reduced
 * family comes from the built renderer's feature mask.
 */
#include "studio/scene_warmup.h"

#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session_shell.h"
#include "studio/session_steps.h"

void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene) {
    runGuardedStep(SessionStep::ShaderWarmup, studioShell(), [&] {
        const std::filesystem::path folder = kernelPath.parent_path();
        const bool shadow = scene.materialVersion == 3 || scene.materialVersion == 9 || scene.hasShadowGlass();
        // The final 0 is the family mask: no reduced family is asked for yet.
        const gpu::KernelList kernels =
            gpu::listOpenKernels(folder, scene.materialVersion >= 5, scene.materialVersion >= 8, shadow, false, 0);
        gpu::ShaderWarmup::instance().enqueue(kernels, 0, 2);
        gpu::queueOpenWarmup(folder, scene.materialVersion, scene.materialRecords != nullptr, shadow, kernels);
    });
}

int sceneKernelFamilies(std::uint32_t sceneFeatures, const CoreKernelOptions& options) {
    // The frame driver's search: the first candidate the blockers leave free.
    const std::uint32_t blockers = kernelBlockers(sceneFeatures, 0, false, options.disabled);
    // Lean starts at candidate 1, so it yields 2 or 0. Otherwise candidate 0 is preferred: if it
    // is blocked and 1 is free, the result is 1 << 1 = 2.
    for (int c = options.lean ? 1 : 0; c < 2; ++c)
        if (!(blockers & kCoreKernelCandidates[c].blockerMask)) return 1 << c;
    return 0;
}

void queueBuiltSceneWarmup(const Renderer& renderer) {
    const int families = sceneKernelFamilies(renderer.sceneFeatures(), coreKernelOptions());
    // Without a family the list would add nothing to what queueSceneWarmup asks for.
    if (families == 0) return;
    runGuardedStep(SessionStep::ShaderWarmup, studioShell(), [&] {
        const gpu::KernelList kernels = gpu::listOpenKernels(renderer.kernelFolder(), renderer.oct(), renderer.diffuse(),
                                                             renderer.shadow(), false, families);
        gpu::ShaderWarmup::instance().enqueue(kernels, 0, 2);
    });
}
