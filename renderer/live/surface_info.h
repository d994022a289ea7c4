#pragma once
// What the renderer currently draws for one material layer, for the studio's material
// panel, and the pieces of it that come from plain tables: the water values of a layer's
// record and the colour of the first texel of a diffuse slice's last mip.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "app/records/material_override.h"

struct MaterialSurfaceInfo {
    bool parameterFlag0 = false;
    bool parameterFlag1 = false;
    float roughness = 0.65f;
    bool known = false;
    bool fromLiveBitmap = false;
    std::array<float, 3> baseColour{0.5f, 0.5f, 0.5f};
    bool hasBaseColour = false;
    bool metal = false;
    bool metalEditable = false;
    float ior = 1.5f;
    bool glass = false;
    std::array<float, 3> transmission{0, 0, 0};
    bool sourceReflection = false;
    std::array<float, 3> reflection{1, 1, 1};
    bool emissive = false;
    std::array<float, 3> emission{0, 0, 0};
    bool opacityEditable = false;
    bool cutout = false;
    float normalStrength = 1.0f;
    MaterialColorCorrection colourCorrection;
    std::uint32_t meshes = 0;
    std::uint32_t instances = 0;
    bool water = false;
    float windDirection = 0.0f;  // degrees
    float caustics = 0.0f;
    std::array<float, 3> waterColour{0, 0, 0};
};

// Defaults with the layer's parameter words (4 per layer) applied: flags 0 and 1 from
// word 0, roughness from word 3 when finite and within 0.04..1.
MaterialSurfaceInfo surfaceInfoDefaults(std::span<const std::uint32_t> layerParams, std::uint32_t layer);

// Fills the water values when the layer's row names a record of at least 192 words inside
// the table with record flag bit 21.
void describeWater(std::span<const std::uint32_t> materialWords, std::uint32_t layer, MaterialSurfaceInfo& info);

// The linear colour of pixel 0 of the first 16 bytes of a slice's last mip, by DXGI format:
// RGBA8 (27-29), BC1 (70-72) or BC3 (76-78); none for any other format.
std::optional<std::array<float, 3>> firstTexelLinear(std::uint32_t dxgiFormat, const std::uint8_t bytes[16]);
