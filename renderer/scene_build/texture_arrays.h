#pragma once
// Texture references, the process-wide maximum texture size and the mip limits every
// texture upload obeys, and the views of texture arrays.
//
// A texture reference is a texture-layer index: reference >> 11 selects the array of a set,
// reference & 2047 the slice; every array holds at most 2048 slices, a set at most 32 arrays.

#include <cstdint>

#include "platform/sgpu/sgpu.h"
#include "renderer/core/render_switches.h"  // currentMaxTextureSize, setMaxTextureSize
#include "renderer/scene_build/texture_array_upload.h"

inline constexpr std::uint32_t kSlicesPerArray = 2048;
inline constexpr std::uint32_t kArraysPerSet = 32;
// Heap slots: absolute ones, and those counted from the renderer's descriptor base.
inline constexpr std::uint32_t kAlbedoSlot = 1;
inline constexpr std::uint32_t kSurfaceSlot = 2;
inline constexpr std::uint32_t kReflectionMapSlot = 14;
inline constexpr std::uint32_t kGgxTableSlot = 15;
inline constexpr std::uint32_t kRoughnessSlotFromBase = 10;
inline constexpr std::uint32_t kViewTablesFromBase = 21;  // + 32 x set + array
inline constexpr std::uint32_t kBitmapTableFromBase = 118;
inline constexpr std::uint32_t kReflectionBitmapsFromBase = 119;

// The subresource of a reference's slice: mip + mipCount x (reference & 2047).
std::uint32_t textureSubresource(std::uint32_t reference, std::uint32_t mip, std::uint32_t mipCount);

// Mips of a full chain for a power-of-two side: log2(side) + 1.
std::uint32_t fullMipCount(std::uint32_t side);
// Top mips to drop so that the top side fits `maxSize` (0: none), at most mips - 1.
std::uint32_t maxSizeDrops(std::uint32_t side, std::uint32_t mips, std::uint32_t maxSize);
// Top mips an RGBA8 set of `setLayers` layers drops to stay within 18 % of the dedicated
// video memory (0: no budget); never below a 256-texel top.
std::uint32_t rgbaBudgetDrops(std::uint32_t side, std::uint32_t mips, std::uint64_t setLayers,
                              std::uint64_t dedicatedBytes);

// The view of array `arrayIndex` of an upload result, or a null BC3_UNORM_SRGB array view
// when the upload has no such array.
void writeTextureArrayView(sgpu::Device* device, const TextureArrayUpload& upload, sgpu::CpuDescriptorHandle dest,
                           std::uint32_t arrayIndex);
// The view of a whole texture array resource (R8G8B8A8_TYPELESS is viewed as sRGB), or the
// null R8G8B8A8_UNORM array view for no resource.
void writeArrayView(sgpu::Device* device, sgpu::Resource* array, sgpu::CpuDescriptorHandle dest);
