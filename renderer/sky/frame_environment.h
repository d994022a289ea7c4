#pragma once
// The frame environment block of the frame constants: the first 132 settings words with the
// sun turned into an effective luminance and temperature, the daylight balance and the
// clouds' shadow on the sun applied, plus the light count, the environment sampling flag,
// the white-balance matrix and two flags.

#include <cstdint>

#include "kernels/sky/sky_layout.h"

struct LightingSettings;

namespace sky {

// The block as a record; `evaluateSunSky` (renderer/frame_services.h) hands its bytes to the
// trace bindings.
sky_layout::FrameEnvironment frameEnvironment(const LightingSettings& settings, std::uint32_t lightCount,
                                              std::uint32_t environmentSampling, bool gpuCloudsActive);

}  // namespace sky
