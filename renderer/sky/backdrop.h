#pragma once
// The cloud backdrop: a finer image of the upper sky with clouds (W columns, W / 4 sky rows
// and two ground rows), baked on a background job whenever the clouds or the sky change and
// uploaded as a texture of shared-exponent words for camera rays that reach the sky.

#include <cstdint>
#include <vector>

#include "renderer/sky/state.h"

namespace sky {

// The nearest integer as a float, halves to the even one.
float roundHalfEven(float value);
// DXGI_FORMAT_R9G9B9E5_SHAREDEXP words of an RGBA float image (alpha dropped).
std::vector<std::uint32_t> packRgb9e5(const std::vector<float>& image);
std::uint32_t packRgb9e5(float red, float green, float blue);

// width x (width / 4 + 2) RGBA floats, blurred with a binomial kernel over the sky rows.
std::vector<float> bakeCloudBackdrop(const SkyBakeParams& params, std::uint32_t width, const Rgb& ground);

// Once per frame while clouds are active: starts, collects and uploads backdrop jobs.
// Outside final-render mode the frame never waits for a job.
void pollCloudBackdrop(SkyState& state, const LightingSettings& settings, SkyGpu& gpu, SkyFrame& frame,
                       const SkyWork& work);
// Creates the texture on first use and records the copy of the packed texels into it.
void uploadCloudBackdrop(SkyState& state, SkyGpu& gpu, const std::vector<std::uint32_t>& texels, std::uint32_t width,
                         std::uint32_t height);
// Waits for a running job (it cannot be cancelled), releases it and the texture.
void dropCloudBackdrop(SkyState& state);
// A null R32_UINT view in the backdrop's slot.
void writeNullBackdropView(SkyGpu& gpu);

// The CPU descriptor handle of a slot counted from the renderer's descriptor base.
sgpu::CpuDescriptorHandle skyDescriptor(const SkyGpu& gpu, std::uint32_t slotAfterBase);

}  // namespace sky
