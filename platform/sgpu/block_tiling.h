#pragma once
// Block-tiled storage of sampled textures. A bilinear footprint reads two texel rows; in
// a row-major texture those are two cache lines apart, so a random sample costs two
// misses where a single texel read costs one. Sampled-only 2D textures therefore keep
// their texels in 4x4 blocks (one 64-byte line of RGBA8), block rows one after another,
// so most footprints lie in one line. The layout is internal: copies, read-back and
// footprints still speak the linear layout, and views say where the blocks lie.

#include <cstdint>
#include <vector>

#include "platform/sgpu/sgpu_types.h"

namespace sgpu {

struct LinearLayout;

// Texels per block side.
inline constexpr std::uint32_t kTexelBlockSide = 4;

// Where one subresource's blocks lie in the resource's memory.
struct BlockTiledSubresource {
    std::uint64_t offset = 0;    // first block of the subresource
    std::uint32_t rowPitch = 0;  // bytes between rows of blocks
};

// The block-tiled layout of a texture, or nothing (an empty list) when the texture keeps
// the linear layout: buffers, volumes, formats other than four 8-bit channels, textures a
// kernel may write (unordered access, render targets, depth) and layouts that would not fit
// in the memory the linear layout charges.
std::vector<BlockTiledSubresource> blockTiledLayout(const ResourceDesc& desc, const LinearLayout& linear,
                                                    std::uint64_t allocationBytes);

// Byte offset of texel (x, y) from the start of a block-tiled subresource.
inline std::uint64_t blockTiledOffset(const BlockTiledSubresource& s, std::uint32_t bytesPerTexel, std::uint32_t x,
                                      std::uint32_t y) {
    return static_cast<std::uint64_t>(y >> 2) * s.rowPitch +
           (static_cast<std::uint64_t>(x >> 2) * 16 + (y & 3u) * 4 + (x & 3u)) * bytesPerTexel;
}

} // namespace sgpu
