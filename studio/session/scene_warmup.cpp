/*
 * Queues shader kernels in two rounds. The first needs only the loaded asset and picks variants
 * from its material version and shadow glass. The second needs the built renderer, whose feature
 * mask selects a reduced family and whose oct, diffuse and shadow flags select the file variant.
 * Both run as guarded ShaderWarmup steps, and the second queues nothing when no family is free.
 */
#include "studio/session/scene_warmup.h"

#include <algorithm>

#include "gpu/shader_warmup.h"
#include "renderer/core/render_switches.h"
#include "renderer/frame/bands.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/shell.h"
#include "studio/session/steps.h"

void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene) {
    runGuardedStep(SessionStep::ShaderWarmup, studioShell(), [&] {
        const std::filesystem::path folder = kernelPath.parent_path();
        // Versions 3 and 9 take the shadow form even without shadow glass. With the thresholds
        // below, version 6 sets only the first flag, while version 9 sets both flags and the
        // shadow form.
        const bool shadow = scene.materialVersion == 3 || scene.materialVersion == 9 || scene.hasShadowGlass();
        const gpu::KernelList kernels =
            gpu::listOpenKernels(folder, scene.materialVersion >= 5, scene.materialVersion >= 8, shadow, false, 0);
        gpu::ShaderWarmup::instance().enqueue(kernels, 0, 2);
        gpu::queueOpenWarmup(folder, scene.materialVersion, scene.materialRecords != nullptr, shadow, kernels);
    });
}

int sceneKernelFamilies(std::uint32_t sceneFeatures, const CoreKernelOptions& options) {
    // The frame driver's search: the first candidate the blockers leave free.
    const std::uint32_t blockers = kernelBlockers(sceneFeatures, 0, false, options.disabled);
    // With `lean` set the search starts at candidate 1, so candidate 0 is not tried even when it
    // is free. If candidate 0 is blocked and 1 is free, the result is 1 << 1 = 2.
    for (int c = options.lean ? 1 : 0; c < 2; ++c)
        if (!(blockers & kCoreKernelCandidates[c].blockerMask)) return 1 << c;
    return 0;
}

// The atmosphere wins: with it on, sampler mode 1 still gives pass 2.
int viewKernelPass(bool atmosphere, int samplerMode) { return atmosphere ? 2 : samplerMode == 1 ? 1 : 0; }

gpu::KernelList builtSceneKernels(const std::filesystem::path& folder, int families, int passType, bool oct,
                                  bool diffuse, bool shadow) {
    gpu::KernelList list;
    if (families == 0 || oct != diffuse) return list;
    auto add = [&](const std::string& family) {
        // Without diffuse both rounds build the same path, and the find below drops the second
        // one. A diffuse scene in pass 2 with family mask 2 can list four files: the pass's own
        // and the family's, each plain and delta.
        for (bool delta : {false, diffuse}) {
            const std::filesystem::path path =
                gpu::kernelVariantPath(folder / passKernelFile(passType, family, shadow, delta), oct, diffuse);
            if (gpu::isKernelFilePresent(path) && std::find(list.begin(), list.end(), path) == list.end())
                list.push_back(path);
        }
    };
    if (passType != 0) add("");
    for (int c = 0; c < 2; ++c)
        if (families & (1 << c)) add(kCoreKernelCandidates[c].suffix);
    return list;
}

void queueBuiltSceneWarmup(const Renderer& renderer, const LightingSettings& settings) {
    const int families = sceneKernelFamilies(renderer.sceneFeatures(), coreKernelOptions());
    if (families == 0) return;
    runGuardedStep(SessionStep::ShaderWarmup, studioShell(), [&] {
        const int pass = viewKernelPass(frame_bands::atmosphereWanted(settings), samplerMode());
        const gpu::KernelList kernels = builtSceneKernels(renderer.kernelFolder(), families, pass, renderer.oct(),
                                                          renderer.diffuse(), renderer.shadow());
        gpu::ShaderWarmup::instance().enqueue(kernels, 0, 2);
    });
}
