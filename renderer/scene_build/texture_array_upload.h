#pragma once
// One texture set's upload result: the arrays of a set (2048 slices each) and what the
// upload cost. Filled by the block-compressed upload and by the texture streamer for the
// sets it owns; an empty record (no arrays) stands for a set that was not uploaded.

#include <cstdint>
#include <vector>

#include "platform/sgpu/sgpu.h"

struct TextureArrayUpload {
    sgpu::Ref<sgpu::Resource> texture;              // the first array (slices 0 to 2047)
    std::vector<sgpu::Ref<sgpu::Resource>> arrays;  // all arrays in slice order; arrays[0] == texture
    std::uint32_t viewFormat = 0;                   // DXGI format of the shader-resource views
    std::uint32_t size = 0;                         // side of the top mip after dropping mips
    std::uint32_t layerCount = 0;
    std::uint32_t mipCount = 0;
    std::uint64_t vramBytes = 0;                    // allocation sizes of the arrays
    std::uint64_t fileBytes = 0;                    // block data read from the cache file
    double readMs = 0;                              // reading the file and filling staging memory
    double gpuMs = 0;                               // submitting copies and waiting for them
};
