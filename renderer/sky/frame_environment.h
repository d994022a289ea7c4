#pragma once
// The frame environment block of the frame constants: the first 132 settings words with the
// sun turned into an effective luminance and temperature, the daylight balance and the
// clouds' shadow on the sun applied, plus the light count, the environment sampling flag,
// the white-balance matrix and two flags.

#include <array>
#include <cstdint>

#include "kernels/frame/frame_contract.h"
#include "kernels/sky/sky_layout.h"

struct LightingSettings;

namespace sky {

// The block as a record; `evaluateSunSky` hands its bytes to the trace bindings.
sky_layout::FrameEnvironment frameEnvironment(const LightingSettings& settings, std::uint32_t lightCount,
                                              std::uint32_t environmentSampling, bool gpuCloudsActive);

}  // namespace sky

using FrameEnvironmentBytes = std::array<std::uint8_t, frame_contract::kFrameEnvironmentBytes>;

// The frame environment of the settings: words 0 to 131 with the sun turned into its
// effective luminance and temperature, the daylight balance and the clouds' shadow on the
// sun applied, words 131 and 35 cleared, word 259 in the slot of word 31, the light count,
// the sampling flag, the white-balance rows and the flip and sun-disc flags.
FrameEnvironmentBytes evaluateSunSky(const LightingSettings& settings, std::uint32_t lightCount,
                                     std::uint32_t environmentSampling, bool gpuClouds);
