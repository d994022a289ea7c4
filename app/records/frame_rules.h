#pragma once
// Small rules that the batch renderer and the studio share about a final frame: the render
// region in pixels, the per-pixel sample limits of adaptive sampling, the beauty-pass element
// mask, the file of a render element beside the main output, and a few value checks.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"
#include "app/records/section_plane.h"

struct PixelRect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1 and y1 exclusive
    bool operator==(const PixelRect&) const = default;
};

// The normalised region in pixels of a width x height image; never empty.
PixelRect regionToPixels(const RenderRegion& region, std::uint32_t width, std::uint32_t height);

// All four values finite, inside 0..1 and x0 < x1, y0 < y1.
bool isValidRegion(const RenderRegion& region);

// Finite and 1.25 <= f <= 4.
bool isValidUpscaleFactor(float factor);

// The panoramic camera mode (word 103) is not 0.
bool isPanoramicCamera(const LightingSettings& settings);

// One limit per pixel from the 8 x 8 tile grid: a pixel takes its tile's limit when the
// tile is listed and its limit is neither 0 nor above `cap`, else `cap`.
std::vector<std::uint32_t> expandTileSampleBudget(const std::vector<std::uint32_t>& tileLimits, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t cap);

// The bits of the elements the beauty pass accumulates: ids 2..6 their own bit, 19..20 bits
// 2..3, 23..24 bits 4..5; id 26 (shadows) clears bit 2.
std::uint32_t beautyElementMask(const RenderElementList& elements);

// The file of one element beside the main output: folder, stem, ".", the element's key and
// the main extension, or ".exr" for the elements written only as OpenEXR.
std::filesystem::path elementOutputPath(const std::filesystem::path& mainOutput, std::uint32_t element);

// Word 15 of a final render: a stored path depth of exactly 3 renders with 8.
float finalRenderWord15Value(float value);

// The texture size setting's level: 128 → 1, 512 → 2, 1024 → 3, 4096 → 4, else 0.
int textureSizeLevel(std::uint32_t pixels);

// 1 to 32 characters, each an ASCII letter or digit, '_' or '-'.
bool isValidLightSelectGroupName(std::string_view name);

// The host's clippers merged into the studio's list (at most 8): a clipper of a name the list
// holds takes the host's values but keeps the studio's object list (list mode and spans), and
// its cap layer and scale when the host sends cap layer 0; a new name is appended for every
// object while there is room, else dropped; clippers the host did not send stay.
std::vector<SectionPlane> mergeClipperList(const std::vector<SectionPlane>& current,
                                           const std::vector<SectionPlane>& fromHost);

// HALCYTE_FINAL_LIGHT_CACHE: on only for exactly "1" (read once).
bool finalLightCacheEnabled();
