#pragma once
// What the renderer holds of a scene's textures: the three texture sets, the reflection and
// GGX arrays, the reflection bitmaps, the copy of the texture header table, and the
// largest number of top mips any upload dropped.

#include <cstdint>
#include <vector>

#include "platform/sgpu/sgpu.h"

struct TextureSets {
    using Ref = sgpu::Ref<sgpu::Resource>;
    std::vector<Ref> albedo, surface, roughness;  // arrays in slice order
    Ref fallback;                                 // the first albedo array
    Ref firstSurface;
    Ref roughnessArray;
    std::uint32_t albedoLayerCount = 0;
    std::vector<bool> uniformAlbedo;  // per albedo layer: one colour on every uploaded mip
    Ref reflectionMaps;  // slot 14
    Ref ggxTable;        // slot 15
    std::vector<Ref> reflectionBitmaps;
    std::uint32_t reflectionBitmapSlots = 0;  // slots base + 119 + n written by the last bitmap upload
    std::vector<std::uint32_t> layerHeaders;  // the texture header table, 4 words per record
    // Top mips dropped for the budget or the maximum size; only grows.
    std::uint32_t mipReduction = 0;
    void reduceMips(std::uint32_t dropped) {
        if (dropped > mipReduction) mipReduction = dropped;
    }
};
