#pragma once
// Keeps the environment table and its alias table on the GPU current with the lighting
// settings: a 24-float key per bake, a cache of the last six environments, background bakes
// during scene-state blends, and the cloud backdrop while clouds are on.

#include "renderer/sky/state.h"

namespace sky {

// Once per frame, on the frame thread.
void updateEnvironmentForSky(SkyState& state, const LightingSettings& settings, SkyGpu& gpu, SkyFrame& frame,
                             const SkyWork& work);

// The scene build's part: the scene's environment map and its importance table go to the GPU,
// their CPU copies stay, and the cache starts with them under the all-zero key of mode 0, so a
// first frame in mode 0 has nothing to do.
void installSceneEnvironment(SkyState& state, SkyGpu& gpu, std::vector<float> table, std::vector<std::uint32_t> alias,
                             std::int32_t sampling);

// The environment loader's part: new CPU copies of the map, the cache emptied, and a rebake
// forced when the map is what the GPU shows.
void replaceEnvironmentMap(SkyState& state, std::vector<float> table, std::vector<std::uint32_t> alias,
                           std::int32_t sampling);

}  // namespace sky
