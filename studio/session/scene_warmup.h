#pragma once
// The kernels a scene about to be opened needs, queued on the shader warm-up before its
// renderer asks for them, so that the pipelines compile beside the running view. Which
// reduced kernel family its frames take follows from the scene's feature mask, which only
// the build computes: that family is queued once the scene is built, in the pass its frames
// trace.

#include <cstdint>
#include <filesystem>

#include "gpu/kernel_files.h"
#include "renderer/frame/governor.h"

class Asset;
class Renderer;
struct LightingSettings;

// Queues the kernel variants `scene` needs (its material version, shadow glass) and their
// material-record twins, at background priority, without the reduced families. A failure
// logs "SHADER WARMUP skipped: <what>" and the kernels compile when first used.
void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene);

// The reduced kernel family the frames of a scene with this feature mask take, as a family
// mask: 1 "core", 2 "lean", 0 none (the scene blocks both, or the reduced builds are off).
int sceneKernelFamilies(std::uint32_t sceneFeatures, const CoreKernelOptions& options);

// The pass a view's frames trace (kKernelPassSuffixes): "-fog" when the settings want the
// atmosphere, else "-ld" under the low-discrepancy sampler (sampler mode 1), else plain.
int viewKernelPass(bool atmosphere, int samplerMode);

// The built scene's kernels for its warm-up, present files only, in the renderer's variant:
// the pass's own kernel (none for the plain pass) and the family's build of that pass, in the
// renderer's shadow form, each with its delta form for diffuse scenes as listOpenKernels lists
// them. Empty without a family, and for a variant the reduced builds do not come in (oct
// without diffuse or the other way round).
gpu::KernelList builtSceneKernels(const std::filesystem::path& folder, int families, int passType, bool oct,
                                  bool diffuse, bool shadow);

// Once the scene is built: queues the kernels above for the family its feature mask picks and
// the pass `settings` trace (guarded as above).
void queueBuiltSceneWarmup(const Renderer& renderer, const LightingSettings& settings);
