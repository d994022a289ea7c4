#pragma once
// The kernels a scene about to be opened needs, queued on the shader warm-up before its
// renderer asks for them, so that the pipelines compile beside the running view. Which
// reduced kernel family its frames take follows from the scene's feature mask, which only
// the build computes: that family is queued once the scene is built.

#include <cstdint>
#include <filesystem>

#include "renderer/frame/governor.h"

class Asset;
class Renderer;

// Queues the kernel variants `scene` needs (its material version, shadow glass) and their
// material-record twins, at background priority, without the reduced families. A failure
// logs "SHADER WARMUP skipped: <what>" and the kernels compile when first used.
void queueSceneWarmup(const std::filesystem::path& kernelPath, const Asset& scene);

// The reduced kernel family the frames of a scene with this feature mask take, as a family
// mask: 1 "core", 2 "lean", 0 none (the scene blocks both, or the reduced builds are off).
int sceneKernelFamilies(std::uint32_t sceneFeatures, const CoreKernelOptions& options);

// Once the scene is built: queues the family its feature mask picks (guarded as above).
void queueBuiltSceneWarmup(const Renderer& renderer);
