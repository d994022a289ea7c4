#pragma once
// The settings rollout's procedure: the Live Link buttons and the AI-upscale size hint.

#include <cstdint>
#include <string>

namespace k4pentrax {

// The hint for an output of width x height at upscale factor `index` (0 to 3) with `samples`.
std::string upscaleHint(int32_t width, int32_t height, int32_t index, int32_t samples);
inline constexpr const char* kUpscaleOffHint = "Off: renders at the output size";

// Refreshes the size hint and the factor buttons from the rollout's controls.
void updateUpscaleText(void* block, void* window);

intptr_t rolloutProc(void* block, void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace k4pentrax
