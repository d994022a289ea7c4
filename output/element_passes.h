#pragma once
// Which render element passes a frame traces, in which order and with how many samples.

#include <cstdint>
#include <vector>

#include "output/frame_plan.h"

namespace render_output {

// The passes to trace, without repeats: the diffuse filter first, specular second, then
// the others by number.
std::vector<std::uint32_t> elementRenderList(const FramePlan& plan);

// 0 for elements without a pass of their own; the samples capped at 256 for data elements
// and the raw primary pass (63); otherwise the samples.
std::uint32_t elementPassSamples(std::uint32_t element, std::uint32_t samples);

// Every sample the passes of saveFrame will trace (progress denominator). Light select
// counts the groups the text expands to for the given scene and viewer lights.
std::uint64_t elementPassSampleTotal(const FramePlan& plan, std::uint32_t samples, std::uint32_t sceneLights);

// Lighting, GI, reflection, refraction, self-illumination and specular.
bool isDenoisableElement(std::uint32_t element);

// The plan asks for an element of the raw primary pass (14..18, 27, 28).
bool needsRawPass(const FramePlan& plan);

// Any element above 11 in the list.
bool hasElementsBeyondMaterialId(const std::vector<std::uint32_t>& elements);

}  // namespace render_output
