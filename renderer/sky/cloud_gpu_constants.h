#pragma once
// What one GPU cloud bake is asked to do, and the 432-word constant block its seven kernels
// read (layout in kernels/sky/sky_layout.h), with the helpers that derive its values: the
// coverage threshold, the scene radius, the shadow map and the viewport's backdrop bands.

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky/params.h"

namespace cloud_gpu {

struct CloudBakeParams {
    sky::SkyBakeParams sky;
    std::array<float, 3> sceneCentre{0, 0, 0};
    float sceneRadius = 10;
    bool environment = true;
    bool readback = true;
    bool backdrop = false;
    std::uint32_t backdropWidth = sky_layout::kGpuBackdropWidth;
    std::uint32_t firstRow = 0;
    std::uint32_t rowCount = sky_layout::kGpuBackdropRows;
    bool backdropDetail = true;
    std::int32_t quality = 0;  // 1 on a final render
    bool shadow = false;
    float extra = 0;
};

using ConstantBlock = std::array<std::uint32_t, sky_layout::kCloudBakeWords>;

// The three copies (environment, backdrop, shadow) and the cloud map parameters the baker
// keeps: shadow-map origin x and y, 1 / extent, cloud base; and, while the sun stays clear of
// the clouds, its gap: the centre x and y on the map's plane, the width and the blend weight
// (all 0 otherwise).
struct CloudConstants {
    std::array<ConstantBlock, 3> copies{};
    std::array<float, 4> mapParameters{};
    std::array<float, 4> gapParameters{};
};
CloudConstants buildCloudConstants(const CloudBakeParams& params);
// The 5376-byte upload: copy k at offset 0, 1792 or 3584, zeros between.
std::vector<std::uint8_t> constantBufferBytes(const CloudConstants& constants);

// The noise threshold that covers this fraction of the sky (a table of 21 pairs inverted).
float coverageThreshold(float coverage);
// Half the diagonal of the scene bounds, clamped to 10..5000.
float sceneRadius(const std::array<float, 3>& minimum, const std::array<float, 3>& maximum);
// Rows of the next viewport backdrop band after `rowsDone` (all the rest on a final render).
std::uint32_t backdropBand(std::uint32_t rowsDone, bool finalRender);

inline float wordFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

}  // namespace cloud_gpu
