#pragma once
// The reflection textures of a scene prepared ahead of its build: their mip chains and,
// when the GPU part succeeded, the uploaded texture array (see refine_textures.h).

#include <cstdint>
#include <vector>

#include "image/mip_chain.h"
#include "platform/sgpu/sgpu.h"

struct PrecomputedMipChains {
    std::uint32_t size = 0;
    std::uint32_t layerCount = 0;
    std::vector<std::vector<float_texture_mips::Level>> chains;  // one per layer
    sgpu::Ref<sgpu::Resource> texture;                           // the uploaded array, when the GPU part succeeded
    std::uint32_t mipCount = 0;
    std::uint32_t droppedMips = 0;
    std::uint32_t topSize = 0;
    std::uint64_t uploadBytes = 0;
};
