#pragma once
// The renderer's side of the GPU cloud bake: offering cloudy frames to the baker, the
// viewport's backdrop bands, the alias tables built from read-back environments on detached
// threads, and the two cloud views and the cloud state code the kernels read.

#include <cstdint>

#include "renderer/sky/state.h"

namespace sky {

// True when the GPU bake handled the frame's environment (the CPU path is then skipped).
bool bakeCloudsOnGpu(SkyState& state, const LightingSettings& settings, const SkyKey& key, bool keyChanged, SkyGpu& gpu,
                     SkyFrame& frame, const SkyWork& work);

// Collects a finished alias job (waiting when asked), starts the next one when the baker has
// a read-back table, and with `wait` makes the alias table match the current environment.
void pollCloudAlias(SkyState& state, SkyGpu& gpu, const SkyWork& work, bool wait);
void startCloudAliasJob(SkyState& state, const SkyWork& work);
void collectCloudAlias(SkyState& state, SkyGpu& gpu, bool wait);

// The backdrop view (R32_UINT) and the cloud-shadow view (R16_FLOAT) after the descriptor base.
void bindCloudDescriptors(SkyState& state, SkyGpu& gpu);
// Bit 0: the backdrop is valid; bit 1: the GPU bake is active with valid maps.
std::uint32_t cloudState(const SkyState& state);

}  // namespace sky
