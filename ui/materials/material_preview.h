#pragma once
// The lister's preview ball: a small shaded sphere drawn on the CPU from a material's look,
// with a fixed light, a two-tone environment and a checkerboard behind glass.

#include <array>
#include <cstdint>
#include <vector>

namespace materials {

struct MaterialPreviewLook {
    std::array<float, 3> baseColour{0.5f, 0.5f, 0.5f};
    float roughness = 0.5f;
    bool metal = false, glass = false, emissive = false, mapped = false;
    std::array<float, 3> transmission{1, 1, 1};
    std::array<float, 3> emission{0, 0, 0};
};

// The side clamped to 8..512; N × N pixels 0x00RRGGBB (8-bit sRGB), rows from the top.
std::vector<std::uint32_t> renderMaterialPreview(const MaterialPreviewLook& look, int side, std::uint32_t background);
// FNV-1a over every field of the look: a changed look draws again.
std::uint64_t previewLookKey(const MaterialPreviewLook& look);

}  // namespace materials
