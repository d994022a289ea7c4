#pragma once
// Light-split elements accumulated inside the beauty pass: taking their images after the
// beauty, the beauty's share of a frame's work when the other elements trace passes, and the
// lines that name the element files a frame saved.

#include <cstdint>
#include <map>
#include <vector>

#include "app/records/render_elements.h"
#include "output/frame_plan.h"

class Renderer;

namespace batch {

// The element images the beauty pass accumulated. When reading them fails, prints "BEAUTY
// ELEMENTS fallback to element passes: <reason>", answers none and sets the mask to 0 (the
// elements then trace their own passes). The renderer's beauty elements are off afterwards.
std::map<std::uint32_t, std::vector<float>> collectBeautyElements(Renderer& renderer, std::uint32_t& beautyMask);

// The beauty element mask of the list where the renderer's kernels accumulate those
// elements in the beauty pass (0 elsewhere, and when HALCYTE_ELEMENT_PASSES is "separate").
std::uint32_t beautyPassMask(const Renderer& renderer, const RenderElementList& elements);

// F = N / (N + E): E the samples of the element passes that the mask does not cover.
double beautyShare(const RenderElementList& elements, std::uint32_t beautyMask, std::uint32_t samples);

// "ELEMENT SAVED <name> samples=<n> <path>" for every file a frame's save wrote besides its
// main output (names in ASCII, "?" for each other character).
void reportSavedElements(const std::vector<render_output::SavedFile>& saved, const std::filesystem::path& mainOutput);

}  // namespace batch
